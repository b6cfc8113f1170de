#!/usr/bin/env bash
# Installs a build tree into a fresh virtual environment and uses what it
# installed, as a program outside the project would:
#   - the Python module imports there and exports its init function alone;
#   - the installed tree holds one archive, in which every global symbol
#     belongs to a class of the public headers;
#   - the public headers compile as C++11 to C++20 without a warning;
#   - a program that includes PelkoFtdcMdApi.h alone names every resume type
#     and code of the constants table, with the values of the Python module:
#     against this install, and against the install of a top-level build of
#     the tree without the module (-DPELKO_BUILD_BINDING=OFF; it builds the
#     library once more), a build that, configured again with nothing
#     changed, compiles and links nothing;
#   - a program with classes of its own named like the library's internal
#     ones (own_classes.cpp, -O0) links and runs its own members;
#   - the C++ program, built with pkg-config's flags, with and without
#     --static (libcrypto through its own pkg-config file), receives a record
#     from the loopback test front;
#   - a C++14 CMake project (consumer/) finds the package by version and
#     builds the same program.
#   check_install.sh <build dir> <c++ compiler> <source of the C++ program> <configuration> <module folder>
# (the configuration installed, of a multi-config build; the folder of the
# built Python module). Exit 77 (skipped) when the build has no Python module.
set -euo pipefail
build="$1"; cxx="$2"; program="$3"; config="$4"; module_dir="$5"
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
. "$here/common.sh"
fail() { echo "install check: $*" >&2; exit 1; }
skip_without_module "$module_dir"
work="$build/install-check"
rm -rf "$work"
mkdir -p "$work"
trap 'stop_front; rm -rf "$work"' EXIT
install_into_venv "$build" "$config" "$work/venv" "$work/install.log"

"$work/venv/bin/python" -c '
import os, sys, pelkomduserapi
prefix = os.path.realpath(sys.prefix)
assert os.path.realpath(pelkomduserapi.__file__).startswith(prefix), pelkomduserapi.__file__
assert os.path.realpath(pelkomduserapi._pelkomduserapi.__file__).startswith(prefix)
print("python module:", pelkomduserapi.__file__, repr(pelkomduserapi.CPelkoFtdcMdApi.GetApiVersion()))
'

inc="$work/venv/include"
lib="$work/venv/lib"
test -f "$inc/PelkoFtdcMdApi.h" && test -f "$inc/PelkoFtdcUserApiStruct.h" && test -f "$lib/libpelkomduserapi.a" ||
  fail "headers or library missing"
for f in cmake/pelkomduserapi/pelkomduserapiConfig.cmake cmake/pelkomduserapi/pelkomduserapiConfigVersion.cmake \
    pkgconfig/pelkomduserapi.pc; do
  test -f "$lib/$f" || fail "lib/$f missing"
done
archives="$(cd "$lib" && find . -name '*.a' | sort | tr '\n' ' ')"
[ "$archives" = "./libpelkomduserapi.a " ] || fail "archives installed: $archives"

# The Python module's dynamic symbols: its init function alone.
module="$(find "$lib" -name '_pelkomduserapi*.so' | head -n 1)"
exported="$(nm -D --defined-only "$module" | awk '{ print $NF }')"
[ "$exported" = "PyInit__pelkomduserapi" ] ||
  fail "the Python module exports $(echo "$exported" | wc -l) symbols: $(echo "$exported" | head -n 5 | tr '\n' ' ')"

# Every global symbol the archive defines belongs to a class that the public
# headers define (its members, vtable, typeinfo).
public="$(sed -n 's/^class \([A-Za-z_][A-Za-z0-9_]*\)[ \t]*\([:{].*\)\{0,1\}$/\1/p' "$inc"/*.h | sort -u | paste -sd '|')"
[ -n "$public" ] || fail "no public class found in the installed headers"
nm -g --defined-only -C "$lib/libpelkomduserapi.a" | sed -n 's/^[0-9a-f]* [A-Za-z] //p' >"$work/globals.txt"
grep -Eq "^CPelkoFtdcMdApi::CreateFtdcMdApi\(" "$work/globals.txt" || fail "CreateFtdcMdApi is not defined"
if grep -Ev "^((vtable|typeinfo|typeinfo name) for )?($public)(::|\$)" "$work/globals.txt" >"$work/internal.txt"; then
  fail "$(wc -l <"$work/internal.txt") global symbols of internal classes, such as: $(head -n 5 "$work/internal.txt" | tr '\n' ';')"
fi

# The public headers need no newer standard than C++11.
compilers="$cxx"
command -v clang++ >/dev/null && compilers="$compilers clang++"
printf '#include "%s"\n' $(cd "$inc" && ls *.h) >"$work/headers.cpp"
for c in $compilers; do
  for std in 11 14 17 20; do
    "$c" -std=c++$std -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$inc" "$work/headers.cpp" ||
      fail "the public headers do not compile as C++$std with $c"
  done
done

# Every constant, from PelkoFtdcMdApi.h alone, as the module has it; and the
# same against an install of a build that makes no module.
check_constants "$inc" "$work/constants" "$cxx" "$work/venv/bin/python" ||
  fail "the installed headers do not give the constants as the module does"
no_module="$work/no-module"
mkdir -p "$no_module"
cmake -S "$src" -B "$no_module/build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" \
  -DPELKO_BUILD_BINDING=OFF -DPELKO_BUILD_TESTS=OFF -DPELKO_BUILD_FUZZ=OFF >"$no_module/build.log" 2>&1 &&
  cmake --build "$no_module/build" -j 3 >>"$no_module/build.log" 2>&1 &&
  cmake --install "$no_module/build" --prefix "$no_module/prefix" >>"$no_module/build.log" 2>&1 ||
  { tail -n 20 "$no_module/build.log"; fail "the tree without the module does not build and install"; }
builds_nothing_again "$no_module/build" "$no_module/rebuild.log" -j 3 ||
  fail "a configure again makes the top-level build of the tree build again"
[ -z "$(find "$no_module/prefix" -name '_pelkomduserapi*')" ] || fail "the build without the module installed one"
check_constants "$no_module/prefix/include" "$no_module/constants" "$cxx" "$work/venv/bin/python" ||
  fail "the headers installed without the module do not give the constants as the module does"

mkdir -p "$work/flow-own" "$work/flow-cmake"
# Classes of the program's own beside the library's internal ones.
"$cxx" -O0 -std=c++17 -o "$work/own_classes" "$here/own_classes.cpp" -I"$inc" -L"$lib" -lpelkomduserapi -lcrypto -pthread ||
  fail "a program with classes named like the library's internal ones does not link"
"$work/own_classes" "$work/flow-own/" || fail "the program with its own classes did not run its own members"

# A C++14 CMake project: find_package(pelkomduserapi 1.0).
cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$work/venv" \
  >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "find_package(pelkomduserapi 1.0) failed"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "the C++14 project does not build"; }
found="$(sed -n 's/^-- pelkomduserapi version: //p' "$work/consumer.log")"
reported="$("$work/consumer/md_version")"
case "$reported" in
  "v${found}_"*) ;;
  *) fail "package version $found, the library reports $reported" ;;
esac
"$work/consumer/md_version" "$work/flow-cmake/" || fail "the C++14 project's program failed"

# The plain build with pkg-config's flags, with and without --static (the
# archive is static either way, so both bring in libcrypto). libcrypto comes
# through its own pkg-config file: the flags carry the folder that a
# stand-in libcrypto.pc names.
crypto_pc="$work/crypto-pc"
mkdir -p "$crypto_pc/lib"
printf 'Name: libcrypto\nDescription: stand-in\nVersion: %s\nLibs: -L%s -lcrypto\n' \
  "$(pkg-config --modversion libcrypto)" "$crypto_pc/lib" >"$crypto_pc/libcrypto.pc"
start_front "$work" --rate 20 || fail "the test front did not start: $(cat "$work/front.log")"
for static in "" --static; do
  flags="$(PKG_CONFIG_PATH="$lib/pkgconfig:$crypto_pc" pkg-config --cflags --libs${static:+ $static} pelkomduserapi)" ||
    fail "pkg-config knows no pelkomduserapi"
  name="md_version${static:+_static}"
  # shellcheck disable=SC2086
  "$cxx" -o "$work/$name" "$program" $flags ||
    fail "g++ md_version.cpp \$(pkg-config --cflags --libs${static:+ $static} pelkomduserapi) failed"
  case " $flags " in
    *" -L$crypto_pc/lib "*) ;;
    *) fail "pkg-config's flags ($static) do not take libcrypto from its pkg-config file: $flags" ;;
  esac
  # A record from the loopback test front, over the installed library.
  # demo123: the test front's demo credential.
  mkdir -p "$work/flow-$name"
  PELKO_MD_PASSWORD=demo123 "$work/$name" "$work/flow-$name/" "tcp://127.0.0.1:$port"
done

# Two plugins over the installed archive, each with its own copy of the
# library, loaded, used and closed by a host in either order: the host's
# SIGUSR1 handler, or the default action, is in place afterwards.
bash "$here/check_plugin.sh" "$work/venv" "$cxx" "$work/plugin"
