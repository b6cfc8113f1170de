#!/usr/bin/env bash
# Soak run: market-data sessions against the test front's fault mix for a
# given time, nothing lost, memory and descriptors flat.
#
#   tools/soak.sh [--minutes N] [--seed S] [--no-python] [--no-load] [--silence]
#
# Builds the library, its Python module and the soak client in Release
# (build/soak), then runs, side by side, the C++ client md_soak and the
# Python module's client (tools/soak/md_soak.py), each against a front of its
# own with 1000 instruments, a name server and a UDP market-data server
# (tools/soak/soak.py prints the figures of each and checks them), and
# afterwards the load check (tools/soak/load.py): the loopback benchmark's
# client fed by its stream front, which sends faster than the client reads,
# at 1000 and at 50 000 instruments in turns, every record checked; the
# client's CPU per record at 50 000 is held against that at 1000. The seed
# (default: drawn and printed) repeats a run; --minutes defaults to 30.
# --silence adds the fault that outlasts the client's 120-s read time-out.
# The exit status is non-zero when any run failed; each run's files are
# under build/soak/run-*.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=30
seed=$(( $(od -An -N2 -tu2 /dev/urandom) + 1 ))
python=1 load=1 extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --no-python) python=0; shift ;;
    --no-load) load=0; shift ;;
    --silence) extra+=(--silence); shift ;;
    *) echo "usage: tools/soak.sh [--minutes N] [--seed S] [--no-python] [--no-load] [--silence]" >&2; exit 2 ;;
  esac
done
case "$minutes$seed" in *[!0-9]*) echo "soak: --minutes and --seed take whole numbers" >&2; exit 2 ;; esac
bash tools/setup.sh >/dev/null
cmake -S . -B build/soak -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_BENCH=ON >/dev/null
cmake --build build/soak -j 3 --target pelko_md_soak _pelkomduserapi pelko_md_loopback_bench pelko_md_stream_front
echo "soak: seed $seed, $minutes minutes"
seconds=$(( minutes * 60 ))
rc=0
/usr/bin/python3 tools/soak/soak.py --client build/soak/tests/md_soak --seconds "$seconds" --seed "$seed" \
  --work-dir "build/soak/run-$seed-cpp" "${extra[@]}" > "build/soak/run-$seed-cpp.txt" 2>&1 &
cpp=$!
if [ "$python" = 1 ]; then
  /usr/bin/python3 tools/soak/soak.py --python-client build/soak/binding --seconds "$seconds" --seed "$seed" \
    --work-dir "build/soak/run-$seed-py" "${extra[@]}" > "build/soak/run-$seed-py.txt" 2>&1 &
  py=$!
fi
wait "$cpp" || rc=1
cat "build/soak/run-$seed-cpp.txt"
if [ "$python" = 1 ]; then
  wait "$py" || rc=1
  cat "build/soak/run-$seed-py.txt"
fi
if [ "$load" = 1 ]; then
  /usr/bin/python3 tools/soak/load.py --build build/soak --instruments 50000 \
    --work-dir "build/soak/run-$seed-load" || rc=1
fi
exit $rc
