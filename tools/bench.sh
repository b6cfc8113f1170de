#!/usr/bin/env bash
# Builds the library in Release with the benchmarks and runs the decode
# benchmarks; their summary gives ns per record and the ratios of the
# descriptor-driven decode to the hand-written one. Arguments are passed on
# to the benchmark program (such as --benchmark_filter=Depth). A warning that
# the benchmark library was built as DEBUG is about the distribution's
# libbenchmark itself, not about this build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_TESTS=OFF -DPELKO_BUILD_BENCH=ON >/dev/null
cmake --build build/bench -j 4 --target decode_bench
build/bench/bench/decode_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
