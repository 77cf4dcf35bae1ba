#!/usr/bin/env bash
# Sets everything up and builds the optimised preset (build/default/bin/).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
