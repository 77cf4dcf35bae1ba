#!/usr/bin/env bash
# Sets everything up, checks the includes against the layering
# (check-layers.sh) and runs the whole suite three times: the optimised
# build, the AddressSanitizer + UndefinedBehaviorSanitizer build and the
# ThreadSanitizer build; then a short run of every fuzz target where clang is
# present.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
echo "== layers: includes against the layering"
bash scripts/check-layers.sh
# Every build of the test command is warning-free (a warning fails it) and
# brings the benchmarks, which a plain build leaves out.
for preset in default asan tsan; do
  echo "== ${preset}: configure, build, test"
  cmake --preset "${preset}" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DQM_BUILD_BENCH=ON
  cmake --build --preset "${preset}"
  ctest --preset "${preset}"
done

echo "== package: build, inspect, unpack and run"
bash tests/packaging/package_test.sh

if command -v clang++ >/dev/null 2>&1; then
  bash scripts/fuzz.sh 30
else
  echo "== fuzz: clang is not installed, the fuzz targets are skipped"
fi
