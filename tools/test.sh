#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: under AddressSanitizer
# with UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer,
# a short fuzz run, and last the plain build.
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

# A bounded fuzz run of the field-set walk and field decode (clang with
# libFuzzer, ASan and UBSan) from the committed seed corpus; inputs it adds
# stay in the build tree, and a finding fails the run.
configure_and_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_SANITIZE=fuzzer \
  -DPELKO_BUILD_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
mkdir -p build/fuzz/corpus
if ! build/fuzz/tests/fuzz/fieldset_fuzz -max_total_time=30 -timeout=10 -artifact_prefix=build/fuzz/ \
    build/fuzz/corpus tests/fuzz/corpus/fieldset_fuzz >build/fuzz/fieldset_fuzz.log 2>&1; then
  tail -n 60 build/fuzz/fieldset_fuzz.log
  echo "fuzz: fieldset_fuzz found a failure (input saved under build/fuzz/)"
  exit 1
fi
echo "fuzz: fieldset_fuzz $(grep -E '^Done [0-9]+ runs' build/fuzz/fieldset_fuzz.log | tail -n 1)"

configure_and_build build/debug -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build/debug --output-on-failure -j "$jobs"
