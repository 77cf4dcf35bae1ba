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
  # Installed under /usr, as the package is: the package test packs the
  # optimised build instead of building the product a fourth time.
  cmake --preset "${preset}" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DQM_BUILD_BENCH=ON \
    -DCMAKE_INSTALL_PREFIX=/usr
  cmake --build --preset "${preset}"
  ctest --preset "${preset}"
done

echo "== package: build, inspect, unpack and run"
QM_PACKAGE_FROM="$PWD/build/default" bash tests/packaging/package_test.sh

if command -v clang++ >/dev/null 2>&1; then
  bash scripts/fuzz.sh 30
else
  echo "== fuzz: clang is not installed, the fuzz targets are skipped"
fi
