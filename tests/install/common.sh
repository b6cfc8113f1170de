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

# builds_nothing_again <build dir> <log> [cmake --build option...]: the build
# folder, configured again with nothing changed and built, compiles and links
# nothing: no object, archive, shared object or program is newer than before
# the configure. False otherwise, with what was made on standard error.
builds_nothing_again() {
  local dir="$1" log="$2"; shift 2
  local before="$log.before" made
  touch "$before"
  { cmake "$dir" >"$log" 2>&1 && cmake --build "$dir" "$@" >>"$log" 2>&1; } ||
    { tail -n 20 "$log" >&2; return 1; }
  made="$(find "$dir" -type f -newer "$before" \( -name '*.o' -o -name '*.a' -o -name '*.so' -o -perm -u+x \) |
    sed "s|^$dir/||" | sort)"
  [ -z "$made" ] || { echo "built again with nothing changed: $(echo "$made" | head -n 8 | tr '\n' ' ')" >&2; return 1; }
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

# check_constants <include dir> <work folder> <c++ compiler> <python...>: a
# program that includes the installed PelkoFtdcMdApi.h alone and names every
# constant of the constants table (constants_program.py) compiles as C++11
# and prints each one's value as the Python module (run by <python...>) has
# it. False, with the difference on standard error, otherwise.
check_constants() {
  local inc="$1" out="$2" cxx="$3"; shift 3
  mkdir -p "$out"
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/constants_program.py" >"$out/constants.cpp" || return 1
  "$cxx" -std=c++11 -Wall -Wextra -Werror -I"$inc" -o "$out/constants" "$out/constants.cpp" 2>"$out/constants.log" ||
    { head -n 5 "$out/constants.log" >&2; return 1; }
  "$out/constants" | sort >"$out/constants.program" || return 1
  "$@" -c '
import pelkomduserapi
for name, value in vars(pelkomduserapi).items():
    if name.startswith(("PELKO_TERT_", "PELKO_FTDC_")):
        print("%s=%s" % (name, value))
' | sort >"$out/constants.module" || return 1
  diff "$out/constants.module" "$out/constants.program" >"$out/constants.diff" ||
    { echo "the program's constants differ from the module's:" >&2; head -n 5 "$out/constants.diff" >&2; return 1; }
}
