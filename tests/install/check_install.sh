#!/usr/bin/env bash
# Installs a build tree into a fresh virtual environment and uses what it
# installed: the Python module imports there, and a C++ program compiles and
# links against the installed headers and library, then receives a record
# from the loopback test front.
#   check_install.sh <build dir> <c++ compiler> <source of the C++ program>
# Exit 77 (skipped) when the build has no Python module.
set -euo pipefail
build="$1"; cxx="$2"; program="$3"
if ! ls "$build"/binding/_pelkomduserapi*.so >/dev/null 2>&1; then
  echo "the Python module is not built: skipped"
  exit 77
fi
work="$build/install-check"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -m venv --without-pip "$work/venv"
cmake --install "$build" --prefix "$work/venv" >"$work/install.log"

"$work/venv/bin/python" -c '
import os, sys, pelkomduserapi
prefix = os.path.realpath(sys.prefix)
assert os.path.realpath(pelkomduserapi.__file__).startswith(prefix), pelkomduserapi.__file__
assert os.path.realpath(pelkomduserapi._pelkomduserapi.__file__).startswith(prefix)
print("python module:", pelkomduserapi.__file__, repr(pelkomduserapi.CPelkoFtdcMdApi.GetApiVersion()))
'

inc="$work/venv/include"
lib="$work/venv/lib"
test -f "$inc/PelkoFtdcMdApi.h" && test -f "$inc/PelkoFtdcUserApiStruct.h" && test -f "$lib/libpelkomduserapi.a"
test -f "$lib/cmake/pelkomduserapi/pelkomduserapiConfig.cmake"
"$cxx" -std=c++17 -o "$work/md_version" "$program" -I"$inc" -L"$lib" -lpelkomduserapi -lcrypto -pthread
mkdir -p "$work/flow"
# A record from the loopback test front, over the installed library.
src="$(cd "$(dirname "$0")/../.." && pwd)"
/usr/bin/python3 "$src/tools/testfront/testfront.py" --port 0 --rate 20 \
  >"$work/front.out" 2>"$work/front.log" &
front=$!
trap 'kill $front 2>/dev/null; wait $front 2>/dev/null; rm -rf "$work"' EXIT
port=""
for _ in $(seq 100); do
  port="$(sed -n 's/^listening 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/front.out")"
  [ -n "$port" ] && break
  sleep 0.1
done
test -n "$port"
# demo123: the test front's demo credential.
PELKO_MD_PASSWORD=demo123 "$work/md_version" "$work/flow/" "tcp://127.0.0.1:$port"
