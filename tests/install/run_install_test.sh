#!/bin/sh
# Installs the build into a temporary prefix, then builds and runs a C consumer
# through pkg-config and a C++ consumer through find_package, each with gcc and
# with clang, warnings as errors.
# usage: run_install_test.sh BUILD_DIR CONSUMER_DIR [EXTRA_FLAGS]
set -e
build=$1
consumers=$2
extra=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kvinstall_$$_XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"

libdir=$(dirname "$(find "$prefix" -name 'libkvwicutil.so' | head -n 1)")
test -f "$prefix/include/kvwicutil/kvi.h"
test -L "$libdir/libkvwicutil.so"
soname=$(readelf -d "$libdir/libkvwicutil.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
test "$soname" = "libkvwicutil.so.0"
test -L "$libdir/$soname"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cflags=$(pkg-config --cflags kvwicutil)
libs=$(pkg-config --libs kvwicutil)
# One include folder, the one holding kvi.h; the library from the installed folder.
set -- $cflags
test $# -eq 1
test "$(cd "${1#-I}" && pwd)" = "$(cd "$prefix/include/kvwicutil" && pwd)"
test -f "${1#-I}/kvi.h"

# A sanitizer build's library carries GCC's sanitizer runtime, which clang's cannot
# join in one process: consumers of that build are built with GCC only.
c_compilers="gcc clang"
cxx_compilers="g++ clang++"
if [ -n "$extra" ]; then
  c_compilers="gcc"
  cxx_compilers="g++"
fi
for cc in $c_compilers; do
  if ! command -v $cc > /dev/null; then
    echo "$cc missing"; exit 1
  fi
  # shellcheck disable=SC2086
  $cc -std=c11 -Wall -Wextra -pedantic -Werror $extra $cflags "$consumers/consumer.c" -o "$work/c_$cc" \
      $libs -Wl,-rpath,"$libdir"
  "$work/c_$cc" "$work/c_$cc.png"
done
for cxx in $cxx_compilers; do
  cmake -S "$consumers/consumer" -B "$work/cxx_$cxx" -DCMAKE_CXX_COMPILER=$cxx \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -pedantic -Werror $extra" \
        -DCMAKE_EXE_LINKER_FLAGS="$extra" > "$work/cxx_$cxx.log"
  cmake --build "$work/cxx_$cxx" >> "$work/cxx_$cxx.log" || { cat "$work/cxx_$cxx.log"; exit 1; }
  "$work/cxx_$cxx/consumer" "$work/cxx_$cxx.png"
done
echo "installed package used by $c_compilers $cxx_compilers"
