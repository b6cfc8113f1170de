# The steps the install checks share; sourced by them.

# skip_without_module <module folder>: exits 77 (the check is skipped) when
# the build made no Python module there.
skip_without_module() {
  if ! ls "$1"/_pelkomduserapi*.so >/dev/null 2>&1; then
    echo "the Python module is not built: skipped"
    exit 77
  fi
}

# install_into_venv <build dir> <configuration> <venv> <log>: a fresh
# virtual environment with the build installed into it.
install_into_venv() {
  /usr/bin/python3 -m venv --without-pip "$3"
  cmake --install "$1" --config "$2" --prefix "$3" >"$4"
}

# start_front <work folder> [front option...] starts the loopback test front
# on a free port, its output in the work folder, and sets front (its process
# id) and port; false when it did not start listening within 10 s.
# stop_front ends it, if it was started.
front=""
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
stop_front() {
  [ -z "$front" ] || { kill "$front" 2>/dev/null; wait "$front" 2>/dev/null; }
  front=""
}
