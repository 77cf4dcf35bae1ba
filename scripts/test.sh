#!/usr/bin/env bash
# Sets everything up and runs the whole suite three times: the optimised
# build, the AddressSanitizer + UndefinedBehaviorSanitizer build and the
# ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
for preset in default asan tsan; do
  echo "== ${preset}: configure, build, test"
  cmake --preset "${preset}"
  cmake --build --preset "${preset}"
  ctest --preset "${preset}"
done
