#!/usr/bin/env bash
# Builds the library in Release with the benchmarks and runs them: the decode
# benchmarks (ns per record, the descriptor-driven decode against the
# hand-written one) and the protocol benchmarks (zero expansion and
# compression of a depth package against memcpy, the receive path of an FTDC
# session); then market data end to end over loopback TCP
# (bench/md_loopback_run.py: a C++ and a Python callback fed by a front that
# sends faster than they read, against raw readers of the same bytes with the
# client's 4358-byte reads and with 1 MiB reads: records per second, ns per
# record and the ratios; and the send-to-callback latency of paced runs
# against the test front); last the connecter thread's CPU by the number of
# fronts given by name (bench/ConnecterBench.cpp: per lookup and per front
# visited after a session's loss, with 2 500 and 20 000 names, and the ratio
# of the two). Arguments are passed on to the decode and protocol benchmark
# programs (such as --benchmark_filter=Depth). A warning that
# the benchmark library was built as DEBUG is about the distribution's
# libbenchmark itself, not about this build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_TESTS=OFF -DPELKO_BUILD_BENCH=ON >/dev/null
cmake --build build/bench -j 3 --target pelko_decode_bench pelko_protocol_bench pelko_md_loopback_bench \
  pelko_md_stream_front pelko_md_raw_reader pelko_connecter_bench _pelkomduserapi
build/bench/bench/decode_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
build/bench/bench/protocol_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
/usr/bin/python3 bench/md_loopback_run.py build/bench build/bench/binding build/bench/loopback
build/bench/bench/connecter_bench
