# Sourced by the install checks. start_front <work folder> [front option...]
# starts the loopback test front on a free port, its output in the work
# folder, and sets front (its process id) and port; false when it did not
# start listening within 10 s. The caller stops it.
start_front() {
  local work="$1"; shift
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../../tools/testfront/testfront.py" --port 0 "$@" \
    >"$work/front.out" 2>"$work/front.log" &
  front=$!
  port=""
  for _ in $(seq 100); do
    port="$(sed -n 's/^listening 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/front.out")"
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  return 1
}
