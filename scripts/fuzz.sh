#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (30 s by
# default, or the seconds given) on its seeds, so a parser change that
# crashes, hangs or runs out of memory is caught. Inputs that fail are left in
# build/fuzz/crashes/<target>/. Run scripts/install-deps.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

# Warnings fail the build here too, as in the test command's other builds.
cmake --preset fuzz -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build --preset fuzz
build=build/fuzz
sh fuzz/make_seeds.sh "$build/seeds" >/dev/null

failed=()
# The targets are those fuzz/targets.txt lists (the build reads it too).
for target in $(grep -E '^[a-z_]+$' fuzz/targets.txt); do
  corpus=$build/corpus/$target
  crashes=$build/crashes/$target
  mkdir -p "$corpus" "$crashes"
  echo "== fuzz ${target}: ${seconds} s"
  # The first folder gains what the run finds; the seeds are read as well.
  # A fixed seed makes the test command's run the same mutations each time,
  # so a failure there can be had again; longer runs by hand explore further.
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/bin/${target}_fuzz" "$corpus" "$build/seeds/$target" \
      -max_total_time="$seconds" -seed="${QM_FUZZ_SEED:-1}" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$crashes/" -print_final_stats=0 >"$build/${target}.log" 2>&1; then
    tail -40 "$build/${target}.log"
    failed+=("$target")
  else
    grep -E '^#[0-9]+.*DONE' "$build/${target}.log" | tail -1 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $build/crashes/)"
  exit 1
fi
echo "fuzz: every target ran ${seconds} s without a fault"
