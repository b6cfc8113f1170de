#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: under AddressSanitizer
# with UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer,
# and last the plain build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs="$(nproc)"

configure_and_build() {
  local dir="$1"; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DPELKO_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

configure_and_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DPELKO_SANITIZE=thread
if ctest --test-dir build/tsan -N -L threads | grep -q 'Total Tests: [1-9]'; then
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L threads
fi

configure_and_build build/debug -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build/debug --output-on-failure -j "$jobs"
