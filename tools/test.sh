#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: under AddressSanitizer
# with UndefinedBehaviorSanitizer (built by g++, then by clang), the threaded
# tests under ThreadSanitizer, short fuzz runs, and last the plain build.
# A failing phase ends the run with its own output; a run that passes ends
# with one summary of every phase, its last line the total of the tests.

# The figures of the phases run, one "name<TAB>figures" line each, and the
# tests passed and failed in all of them.
phases=()
passed_total=0
failed_total=0

# Takes a phase's ctest output (a file) into the summary: its tests run,
# failed and skipped, from ctest's closing lines.
note_ctest() {
  local name="$1" out="$2" line total failed skipped passed figures
  line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n 1 || true)"
  if [ -z "$line" ]; then
    phases+=("$name"$'\t'"no ctest summary in $out")
    return 0
  fi
  failed="$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")"
  total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")"
  skipped="$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$out" || true)"
  passed=$(( total - failed - skipped ))
  passed_total=$(( passed_total + passed ))
  failed_total=$(( failed_total + failed ))
  figures="$passed of $total tests passed"
  if [ "$skipped" -gt 0 ]; then figures+=", $skipped skipped"; fi
  if [ "$failed" -gt 0 ]; then figures+=", $failed failed"; fi
  phases+=("$name"$'\t'"$figures")
}

# Takes the runs of a fuzz target (from its libFuzzer log) into the
# summary's fuzz line.
note_fuzz() {
  local target="$1" log="$2" runs last
  runs="$(sed -nE 's/^Done ([0-9]+) runs.*/\1/p' "$log" | tail -n 1)"
  last=$(( ${#phases[@]} - 1 ))
  if [ "$last" -ge 0 ] && [ "${phases[$last]%%$'\t'*}" = fuzz ]; then
    phases[$last]+=", $target ${runs:-?} runs"
  else
    phases+=("fuzz"$'\t'"$target ${runs:-?} runs")
  fi
}

# ctest in a build folder, its output shown and kept there for the summary; a
# failure ends the run (pipefail gives ctest's status).
run_ctest() {
  local name="$1" dir="$2"; shift 2
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" | tee "$dir/ctest-output.txt"
  note_ctest "$name" "$dir/ctest-output.txt"
}

print_summary() {
  local entry
  echo
  echo "test.sh summary:"
  for entry in "${phases[@]}"; do
    printf '  %-18s %s\n' "${entry%%$'\t'*}" "${entry#*$'\t'}"
  done
  echo "total: $passed_total passed, $failed_total failed"
}

# Sourced (to try the summary on a small build or saved output), it stops here.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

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
  run_ctest "g++ ASan+UBSan" build/asan

# The same suite built by clang, as a contributor building the fuzz targets
# would: what tells a test which sanitizer it runs under differs between the
# two compilers.
configure_and_build build/clang-asan -DCMAKE_BUILD_TYPE=Debug -DPELKO_SANITIZE=address \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest "clang ASan+UBSan" build/clang-asan

configure_and_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DPELKO_SANITIZE=thread
if ctest --test-dir build/tsan -N -L threads | grep -q 'Total Tests: [1-9]'; then
  TSAN_OPTIONS=halt_on_error=1 run_ctest "TSan (threads)" build/tsan -L threads
else
  phases+=("TSan (threads)"$'\t'"none run: no test labelled threads")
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
  note_fuzz "$target" "build/fuzz/$target.log"
}
run_fuzz fieldset_fuzz 30
run_fuzz compress_fuzz 20
run_fuzz receive_fuzz 20
run_fuzz dispatch_fuzz 20
run_fuzz engine_package_fuzz 20
run_fuzz udpmd_fuzz 20

configure_and_build build/debug -DCMAKE_BUILD_TYPE=Debug
run_ctest "debug" build/debug

print_summary
