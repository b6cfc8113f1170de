#!/usr/bin/env bash
# Takes the source tree into a program's own CMake project as a subproject
# (subproject/: add_subdirectory, as FetchContent does too) and checks that:
#   - the project's own libraries named like the tree's folders (logger,
#     event, network, datastruct, ftd, userapi) stand beside the tree's;
#   - its default target builds the library alone: no test program, no
#     benchmark, no Python module;
#   - what the tree generates lies under the tree's own binary folder, none
#     of it in the project's;
#   - pelkomduserapi::pelkomduserapi is the installed archive: the same
#     global symbols as the archive of the build that runs this check, in
#     the same configuration (the internal include folders are out of the
#     program's reach: its own_program.cpp fails to compile otherwise);
#   - the program, with classes of its own named like the library's internal
#     ones, links at -O0, runs its own members and creates and releases an
#     API;
#   - the project's `cmake --install` installs its own program alone, and
#     the library's files too with -DPELKO_INSTALL=ON, among them the public
#     header of the constants: a program that includes the installed
#     PelkoFtdcMdApi.h alone names every resume type and code with the values
#     of the Python module of the build that runs this check;
#   - under a multi-config generator (Ninja Multi-Config) the project builds
#     in Debug and in Release, each program linked with the archive of its
#     own configuration, and `cmake --install --config` installs that one;
#   - configured again with nothing changed, the project (under either
#     generator, in either configuration) compiles and links nothing.
#   check_subproject.sh <build dir> <c++ compiler> <archive of that build> <its configuration> <its module folder>
set -euo pipefail
build="$1"; cxx="$2"; archive="$3"; config="$4"; module_dir="$5"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
src="$(cd "$here/../.." && pwd)"
fail() { echo "subproject check: $*" >&2; exit 1; }
work="$build/subproject-check"
rm -rf "$work"
mkdir -p "$work/flow"
trap 'rm -rf "$work"' EXIT
user="$work/build"
tree="$user/tree"

cmake -S "$here/subproject" -B "$user" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" -DPELKO_TREE="$src" \
  >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log"; fail "the project does not configure"; }
cmake --build "$user" -j 3 >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; fail "the project does not build"; }

# The library alone: the folders of the tests, the benchmarks and the module
# are not even configured, and no program but the project's own is built.
for dir in tests bench binding; do
  [ ! -e "$tree/$dir" ] || fail "the subproject configured its $dir"
done
built="$(cd "$user" && find . -path ./CMakeFiles -prune -o -type f \( -perm -u+x -o -name '*.so' \) -print | sort | tr '\n' ' ')"
[ "$built" = "./own_classes " ] || fail "programs built: $built"

# The generated files are the tree's.
test -f "$tree/libpelkomduserapi.a" || fail "no libpelkomduserapi.a under the tree's binary folder"
test -f "$tree/source/ftd/include/PelkoFtdcUserApiStruct.h" || fail "no generated public header under the tree's binary folder"
stray="$(cd "$user" && find . -maxdepth 1 \( -name '*pelkomduserapi*' -o -name '*.pc' -o -name '*.keep' \) | tr '\n' ' ')"
[ -z "$stray" ] || fail "the tree generated into the project's binary folder: $stray"

# The same archive as this build's (and so as the installed one), of the
# same configuration: this Debug build's, and below the multi-config one's.
globals() { nm -g --defined-only "$1" | awk 'NF == 3 { print $3 }' | sort; }
same_globals() {
  globals "$archive" >"$work/globals.top"
  globals "$1" >"$work/globals.sub"
  diff -q "$work/globals.top" "$work/globals.sub" >/dev/null ||
    fail "the subproject's archive has other global symbols: $(diff "$work/globals.top" "$work/globals.sub" | grep -c '^[<>]') differ"
}
[ "$config" != Debug ] || same_globals "$tree/libpelkomduserapi.a"

"$user/own_classes" "$work/flow/" || fail "the program with its own classes and libraries did not run"

# Configured again with nothing changed, the project builds nothing.
builds_nothing_again "$user" "$work/rebuild.log" -j 3 || fail "a configure again makes the project build again"

# Installing: the project's own program alone, unless it asks for the
# library's files.
library_files="./include/PelkoFtdcMdApi.h ./include/PelkoFtdcUserApiStruct.h ./include/PelkoFtdcUserApiConstants.h ./lib/libpelkomduserapi.a
./lib/cmake/pelkomduserapi/pelkomduserapiConfig.cmake ./lib/cmake/pelkomduserapi/pelkomduserapiConfigVersion.cmake
./lib/pkgconfig/pelkomduserapi.pc"
installed() { (cd "$1" && find . -type f | sort | tr '\n' ' '); }
cmake --install "$user" --prefix "$work/own" >"$work/install.log" 2>&1 ||
  { tail -n 40 "$work/install.log"; fail "the project does not install"; }
[ "$(installed "$work/own")" = "./bin/own_classes " ] ||
  fail "the project's install holds more than its program: $(installed "$work/own")"
cmake -S "$here/subproject" -B "$user" -DPELKO_INSTALL=ON >>"$work/configure.log" 2>&1 || fail "the project does not configure with PELKO_INSTALL"
cmake --install "$user" --prefix "$work/all" >>"$work/install.log" 2>&1 ||
  { tail -n 40 "$work/install.log"; fail "the project does not install with PELKO_INSTALL"; }
for f in ./bin/own_classes $library_files; do
  test -f "$work/all/$f" || fail "with PELKO_INSTALL the install has no $f: $(installed "$work/all")"
done
cmp -s "$work/all/lib/libpelkomduserapi.a" "$tree/libpelkomduserapi.a" || fail "the installed archive is not the built one"
PYTHONPATH="$module_dir" check_constants "$work/all/include" "$work/constants" "$cxx" /usr/bin/python3 ||
  fail "the headers installed with PELKO_INSTALL do not give the constants as the module does"

# A multi-config generator: both configurations, each with its own archive.
multi="$work/multi"
cmake -G "Ninja Multi-Config" -S "$here/subproject" -B "$multi" -DCMAKE_CXX_COMPILER="$cxx" -DPELKO_TREE="$src" \
  -DPELKO_INSTALL=ON >"$work/multi-configure.log" 2>&1 ||
  { tail -n 40 "$work/multi-configure.log"; fail "the project does not configure under Ninja Multi-Config"; }
for multi_config in Release Debug; do
  cmake --build "$multi" --config $multi_config -j 3 >"$work/multi-build.log" 2>&1 ||
    { tail -n 40 "$work/multi-build.log"; fail "the project does not build in $multi_config under Ninja Multi-Config"; }
  test -f "$multi/tree/$multi_config/libpelkomduserapi.a" ||
    fail "no $multi_config/libpelkomduserapi.a under the tree's binary folder"
  [ $multi_config != "$config" ] || same_globals "$multi/tree/$multi_config/libpelkomduserapi.a"
  # The library's objects carry debug information in Debug alone.
  units="$(readelf --debug-dump=info "$multi/$multi_config/own_classes" | grep -c 'DW_AT_name.*/source/userapi/' || true)"
  if [ "$units" -gt 0 ]; then with=Debug; else with=Release; fi
  [ $with = $multi_config ] || fail "the $multi_config program is linked with a $with archive"
  mkdir -p "$work/flow-$multi_config"
  "$multi/$multi_config/own_classes" "$work/flow-$multi_config/" || fail "the $multi_config program did not run"
  cmake --install "$multi" --config $multi_config --prefix "$work/multi-$multi_config" >>"$work/install.log" 2>&1 ||
    { tail -n 40 "$work/install.log"; fail "the project does not install in $multi_config"; }
  cmp -s "$work/multi-$multi_config/lib/libpelkomduserapi.a" "$multi/tree/$multi_config/libpelkomduserapi.a" ||
    fail "the archive installed in $multi_config is not that configuration's"
done
for multi_config in Release Debug; do
  builds_nothing_again "$multi" "$work/multi-rebuild.log" --config $multi_config ||
    fail "a configure again makes the $multi_config build under Ninja Multi-Config build again"
done
