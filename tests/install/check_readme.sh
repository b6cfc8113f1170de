#!/usr/bin/env bash
# Runs the first programs of the README as a new user would: the first
# ```cpp block built with pkg-config's flags (without --static, as the README
# has it) against the tree installed into a fresh virtual environment, the
# first ```python block with that environment's interpreter, and the same
# C++ program built by the README's CMake project, the first ```cmake block,
# configured with -DCMAKE_PREFIX_PATH naming that environment (its
# find_package asks for the installed package's version, or for none). Each
# runs against the loopback test front and must print lines "<instrument>
# <last price> <volume> <hh:mm:ss>" of both its instruments, its first ones
# those the README shows as what they print (but for the time), and end with
# status 0; against a front that refuses its login, the first C++ program
# and the Python one must print the front's message once, with the error
# number, and end with status 0.
#   check_readme.sh <build dir> <c++ compiler> <README> <configuration> <module folder>
# (the configuration installed, of a multi-config build; the folder of the
# built Python module). Exit 77 (skipped) when the build has no Python module.
set -euo pipefail
build="$1"; cxx="$2"; readme="$3"; config="$4"; module_dir="$5"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
fail() { echo "readme check: $*" >&2; exit 1; }
skip_without_module "$module_dir"
work="$(cd "$build" && pwd)/readme-check"
rm -rf "$work"
mkdir -p "$work/cpp" "$work/python" "$work/cmake"
trap 'stop_front; rm -rf "$work"' EXIT

# The first fenced block of a kind.
block() { awk -v open='```'"$1" '!done && $0 == open { on = 1; next } on && $0 == "```" { done = 1; exit } on' "$readme"; }
block cpp >"$work/cpp/md.cpp"
block python >"$work/python/md.py"
block cmake >"$work/cmake/CMakeLists.txt"
[ -s "$work/cpp/md.cpp" ] || fail "no \`\`\`cpp block in $readme"
[ -s "$work/python/md.py" ] || fail "no \`\`\`python block in $readme"
[ -s "$work/cmake/CMakeLists.txt" ] || fail "no \`\`\`cmake block in $readme"
cp "$work/cpp/md.cpp" "$work/cmake/md.cpp"
# The lines the README shows the programs print, without their time: the
# front's price walk is the same at every start with its default seed.
sample="$(sed -nE 's/^    ([A-Za-z0-9]+ [0-9][0-9.]* [0-9]+) [0-9]{2}:[0-9]{2}:[0-9]{2}$/\1/p' "$readme")"
[ -n "$sample" ] || fail "$readme shows no line that the first programs print"

venv="$work/venv"
install_into_venv "$build" "$config" "$venv" "$work/install.log"
flags="$(PKG_CONFIG_PATH="$venv/lib/pkgconfig" pkg-config --cflags --libs pelkomduserapi)"
# shellcheck disable=SC2086
"$cxx" -Wall -Wextra -Werror -o "$work/cpp/md" "$work/cpp/md.cpp" $flags ||
  fail "the C++ program does not build with pkg-config's flags"

# The CMake project: one find_package(pelkomduserapi ...), asking for the
# installed package's version or for none; configured with the prefix on the
# command line alone.
project_text="$(tr '\n' ' ' <"$work/cmake/CMakeLists.txt")"
[ "$(grep -o 'find_package([[:space:]]*pelkomduserapi[[:space:])]' <<<"$project_text" | wc -l)" -eq 1 ] ||
  fail "the \`\`\`cmake block does not call find_package(pelkomduserapi ...) once"
read -r -a asked <<<"$(sed 's/.*find_package([[:space:]]*pelkomduserapi\([^)]*\)).*/\1/' <<<"$project_text")"
version="$(PKG_CONFIG_PATH="$venv/lib/pkgconfig" pkg-config --modversion pelkomduserapi)"
case "${asked[0]:-}" in
  [0-9]*) [ "${asked[0]}" = "$version" ] ||
    fail "the README's find_package asks for version ${asked[0]}, the package is $version" ;;
esac
(cd "$work/cmake" && env -u CMAKE_PREFIX_PATH cmake -S . -B build -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$venv" >configure.log 2>&1 && cmake --build build >build.log 2>&1) ||
  fail "the README's CMake project does not build: $(tail -n 20 "$work"/cmake/configure.log "$work"/cmake/build.log 2>/dev/null)"

# run <name> <program...>: in its own folder (the flow files go there).
run() {
  local name="$1"; shift
  local status=0
  (cd "$work/$name" && timeout 30 "$@" "tcp://127.0.0.1:$port" >out.txt 2>err.txt) || status=$?
  [ "$status" -eq 0 ] || fail "the $name program ended with status $status: $(tail -n 5 "$work/$name/err.txt")"
  for instrument in cu2702 al2702; do
    grep -Eq "^$instrument [0-9][0-9.]* [0-9]+ [0-9]{2}:[0-9]{2}:[0-9]{2}$" "$work/$name/out.txt" ||
      fail "the $name program printed no record of $instrument: $(head -n 5 "$work/$name/out.txt")"
  done
  # Prices compared as numbers: Python prints 74980.0 where C++ prints 74980.
  local first
  first="$(head -n "$(wc -l <<<"$sample")" "$work/$name/out.txt" | awk '{ print $1, $2 + 0, $3 }')"
  [ "$first" = "$sample" ] ||
    fail "the $name program's first records are not the README's: $(tr '\n' ';' <<<"$first") (the README: $(tr '\n' ';' <<<"$sample"))"
  echo "$name: $(grep -Ec '^(cu|al)2702 ' "$work/$name/out.txt") records"
}
# refused <name> <program...>: against the front that refuses the login.
refused() {
  local name="$1"; shift
  local status=0
  (cd "$work/$name" && timeout 30 "$@" "tcp://127.0.0.1:$refusing_port" >refused.out 2>refused.err) || status=$?
  [ "$status" -eq 0 ] || fail "the $name program ended with status $status at a refused login"
  local want="login refused: unknown broker, user or wrong password (error 3)"
  [ "$(cat "$work/$name/refused.err")" = "$want" ] ||
    fail "the $name program's refused login: $(head -n 3 "$work/$name/refused.err") (wanted \"$want\")"
}

# The front that refuses the demo account's password, first: both programs
# at once, each reporting its own failure.
mkdir -p "$work/refusing"
start_front "$work/refusing" --password other || fail "the refusing front did not start: $(cat "$work/refusing/front.log")"
refusing_port="$port"
refused cpp ./md &
cpp_refused=$!
refused python "$venv/bin/python" md.py &
python_refused=$!
refused_status=0
wait "$cpp_refused" || refused_status=1
wait "$python_refused" || refused_status=1
[ "$refused_status" -eq 0 ] || exit 1
stop_front

start_front "$work" --rate 10 || fail "the test front did not start: $(cat "$work/front.log")"
run cpp ./md
run cmake ./build/md
run python "$venv/bin/python" md.py
