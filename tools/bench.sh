#!/usr/bin/env bash
# Builds the library in Release with the benchmarks and runs them: the decode
# benchmarks (ns per record, the descriptor-driven decode against the
# hand-written one) and the protocol benchmarks (zero expansion and
# compression of a depth package against memcpy, the receive path of an FTDC
# session); then market data end to end over loopback TCP against the test
# front (bench/md_loopback_run.py: a C++ and a Python callback, records per
# second, CPU per record and send-to-callback latency, set against the
# in-memory receive path). Arguments are passed on to both benchmark programs
# (such as --benchmark_filter=Depth). A warning that
# the benchmark library was built as DEBUG is about the distribution's
# libbenchmark itself, not about this build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_TESTS=OFF -DPELKO_BUILD_BENCH=ON >/dev/null
cmake --build build/bench -j 4 --target decode_bench protocol_bench md_loopback_bench _pelkomduserapi
build/bench/bench/decode_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
build/bench/bench/protocol_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
/usr/bin/python3 bench/md_loopback_run.py build/bench build/bench/binding build/bench/loopback
