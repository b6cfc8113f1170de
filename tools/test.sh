#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: under AddressSanitizer
# with UndefinedBehaviorSanitizer (built by g++, then by clang), the threaded
# tests under ThreadSanitizer, short fuzz runs, and last the plain build.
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

# The same suite built by clang, as a contributor building the fuzz targets
# would: what tells a test which sanitizer it runs under differs between the
# two compilers.
configure_and_build build/clang-asan -DCMAKE_BUILD_TYPE=Debug -DPELKO_SANITIZE=address \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/clang-asan --output-on-failure -j "$jobs"

configure_and_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DPELKO_SANITIZE=thread
if ctest --test-dir build/tsan -N -L threads | grep -q 'Total Tests: [1-9]'; then
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L threads
fi

# Bounded fuzz runs (clang with libFuzzer, ASan and UBSan) from the committed
# seed corpora: the field-set walk and field decode, the zero compression
# round trip, the receive path of the protocol stack, the response
# dispatcher of the user API, the engine's package handler and the UDP
# market-data text records. Inputs a run
# adds stay in the build tree, and a finding fails the run.
configure_and_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_SANITIZE=fuzzer \
  -DPELKO_BUILD_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
run_fuzz() {
  local target="$1" seconds="$2"
  mkdir -p "build/fuzz/corpus/$target"
  if ! "build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -artifact_prefix=build/fuzz/ \
      "build/fuzz/corpus/$target" "tests/fuzz/corpus/$target" >"build/fuzz/$target.log" 2>&1; then
    tail -n 60 "build/fuzz/$target.log"
    echo "fuzz: $target found a failure (input saved under build/fuzz/)"
    exit 1
  fi
  echo "fuzz: $target $(grep -E '^Done [0-9]+ runs' "build/fuzz/$target.log" | tail -n 1)"
}
run_fuzz fieldset_fuzz 30
run_fuzz compress_fuzz 20
run_fuzz receive_fuzz 20
run_fuzz dispatch_fuzz 20
run_fuzz engine_package_fuzz 20
run_fuzz udpmd_fuzz 20

configure_and_build build/debug -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build/debug --output-on-failure -j "$jobs"
