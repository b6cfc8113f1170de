#!/usr/bin/env bash
# A plugin (a shared object over the installed archive) that creates and
# releases an API object, loaded with dlopen by a host with a SIGUSR1
# handler of its own and closed with dlclose: SIGUSR1 raised in the host
# afterwards reaches the host's handler.
#   check_plugin.sh <installed prefix> <c++ compiler> <work folder>
set -euo pipefail
prefix="$1"; cxx="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "plugin check: $*" >&2; exit 1; }
mkdir -p "$work/flow"
"$cxx" -std=c++17 -shared -fPIC -o "$work/md_plugin.so" "$here/md_plugin.cpp" -I"$prefix/include" \
  -L"$prefix/lib" -Wl,--exclude-libs,ALL -lpelkomduserapi -lcrypto -pthread ||
  fail "the plugin does not build over the installed archive"
"$cxx" -std=c++17 -o "$work/plugin_host" "$here/plugin_host.cpp" -ldl || fail "the host does not build"
"$work/plugin_host" "$work/md_plugin.so" "$work/flow/" || fail "the host ended with status $?"
