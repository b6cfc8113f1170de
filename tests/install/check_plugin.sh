#!/usr/bin/env bash
# Two plugins (shared objects over the installed archive, each with a copy of
# the library of its own) that each create an API object, loaded with dlopen
# by a host and released and closed with dlclose in either order, with and
# without a SIGUSR1 handler of the host's: afterwards the host's handler (which
# then takes a raised SIGUSR1) or the default action is in place.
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
# A copy under another name is loaded as a second object.
cp "$work/md_plugin.so" "$work/md_plugin2.so"
for handler in own none; do
  for order in 12 21; do
    status=0
    "$work/plugin_host" "$work/md_plugin.so" "$work/md_plugin2.so" "$work/flow/" "$order" "$handler" || status=$?
    [ "$status" -eq 0 ] || fail "the host ($handler handler, release order $order) ended with status $status"
  done
done
