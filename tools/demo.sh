#!/usr/bin/env bash
# The main job, end to end: sets up the machine, builds the library with its
# Python module (Release), starts the loopback test front on 127.0.0.1 and
# runs the example market-data client against it with its defaults until it
# has shown DEMO_TICKS records (default 40) or DEMO_SECONDS seconds (default
# 15) have passed; then stops the front. Arguments are passed on to the
# client (examples/mdclient.py --help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh

module_dir=build/release/binding
if ! ls "$module_dir"/_pelkomduserapi*.so >/dev/null 2>&1; then
  echo "demo: the Python module was not built (looked in $module_dir)" >&2
  exit 1
fi

work=build/demo
mkdir -p "$work"
front_pid=""
stop_front() {
  if [ -n "$front_pid" ] && kill -0 "$front_pid" 2>/dev/null; then
    kill "$front_pid" 2>/dev/null || true
    wait "$front_pid" 2>/dev/null || true
  fi
}
trap stop_front EXIT

# The front listens on a free port of 127.0.0.1 and says which; a loaded
# machine has taken over 5 s to start it, 30 s only end one that hangs.
/usr/bin/python3 tools/testfront/testfront.py --port 0 >"$work/front.out" 2>"$work/front.log" &
front_pid=$!
port=""
start_deadline=$((SECONDS + 30))
while :; do
  port="$(sed -n 's/^listening 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/front.out")"
  [ -n "$port" ] && break
  kill -0 "$front_pid" 2>/dev/null || break
  [ "$SECONDS" -lt "$start_deadline" ] || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "demo: the test front did not start (it ended, or named no port in 30 s):" >&2
  cat "$work/front.out" "$work/front.log" >&2
  exit 1
fi
echo "demo: test front on 127.0.0.1:$port (its log: $work/front.log)"

# demo123 is the test front's demo credential (its --password default), no
# secret; the client reads it from its usual environment variable.
status=0
PYTHONPATH="$module_dir" PELKO_MD_PASSWORD=demo123 \
  /usr/bin/python3 examples/mdclient.py --front "tcp://127.0.0.1:$port" \
    --flow-dir "$work/flow" --ticks "${DEMO_TICKS:-40}" --seconds "${DEMO_SECONDS:-15}" "$@" \
  || status=$?
stop_front
if [ "$status" -ne 0 ]; then
  echo "demo: the client failed (exit $status); the front's log is $work/front.log" >&2
fi
exit "$status"
