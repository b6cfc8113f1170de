#!/usr/bin/env bash
# Builds a small project of libraries made by the tree's pelko_library
# (rebuild/: a folder with no source, and one whose only source is
# generated), then configures it again with nothing changed: the build after
# that compiles and links nothing.
#   check_rebuild.sh <build dir> <c++ compiler>
set -euo pipefail
build="$1"; cxx="$2"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
src="$(cd "$here/../.." && pwd)"
fail() { echo "rebuild check: $*" >&2; exit 1; }
work="$build/rebuild-check"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

cmake -S "$here/rebuild" -B "$work/build" -DCMAKE_CXX_COMPILER="$cxx" -DPELKO_TREE="$src" >"$work/build.log" 2>&1 &&
  cmake --build "$work/build" >>"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; fail "the project does not build"; }
for lib in nosources/librebuild_nosources.a generated/librebuild_generated.a; do
  test -f "$work/build/$lib" || fail "no $lib"
done
builds_nothing_again "$work/build" "$work/rebuild.log" || fail "a configure again makes the project build again"
echo "rebuild: nothing built again"
