#!/usr/bin/env bash
# The main job: sets up the machine and builds the library and its tools.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
