#!/bin/sh
# run.sh BUILD_DIR WORK_DIR: installs BUILD_DIR into a scratch prefix, then
# builds and runs the consumers against it, once through pkg-config and once
# through find_package.
set -eu
build=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name libutils.pc -exec dirname {} \; | head -n 1)
export PKG_CONFIG_PATH=$libdir LD_LIBRARY_PATH=$prefix/lib:$(dirname "$libdir")
have_dms=0
[ -f "$libdir/libdms.pc" ] && have_dms=1

# pkg-config
pkgs=libutils
[ $have_dms = 1 ] && pkgs="$pkgs libdms"
cc -Wall -Wextra -Werror -DHAVE_DMS=$have_dms -o "$work/consumer_c" "$here/consumer.c" $(pkg-config --cflags --libs $pkgs)
c++ -Wall -Wextra -Werror -DHAVE_DMS=$have_dms -o "$work/consumer_cxx" "$here/consumer.cpp" $(pkg-config --cflags --libs $pkgs)
"$work/consumer_c"
"$work/consumer_cxx"

# find_package
cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DHAVE_DMS=$have_dms >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer_c"
"$work/cmake/consumer_cxx"
echo "package consumers built and ran (pkg-config and find_package)"
