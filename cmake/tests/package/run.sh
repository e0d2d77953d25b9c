#!/bin/sh
# SPDX-License-Identifier: MIT
# run.sh BUILD_DIR WORK_DIR [TOOLCHAIN_FILE]
# Installs BUILD_DIR twice under WORK_DIR: as a firmware image takes it (the
# "runtime" component alone) and as a development sysroot (the default
# install). Checks what each holds, then builds the consumers against the
# sysroot through pkg-config and through find_package and runs them, and
# builds the examples (examples/) against the sysroot.
# With TOOLCHAIN_FILE the consumers are cross-built with $CC and $CXX (with
# $LINK_BEFORE before the sources and $LINK_AFTER after the libraries, for a
# C library that GCC does not link by itself) and run under $RUN (the
# emulator). $LIBDIR, $BINDIR, $DOCDIR, $MANDIR: the build's GNUInstallDirs;
# $VERSION: the project's version.
set -eu
build=$1 work=$2 toolchain=${3:-}
: "${CC:=cc}" "${CXX:=c++}" "${LINK_BEFORE:=}" "${LINK_AFTER:=}" "${RUN:=}"
: "${LIBDIR:=lib}" "${BINDIR:=bin}" "${DOCDIR:?}" "${MANDIR:?}" "${VERSION:?}"
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"

fail() { echo "package: $*" >&2; exit 1; }
need() { [ -e "$1" ] || fail "missing ${1#"$work"/}"; }
absent() { [ ! -e "$1" ] || fail "unexpected ${1#"$work"/}"; }

# The firmware image: shared libraries by SONAME, the device tools, their
# man pages and the licence notices only.
image=$work/image
DESTDIR=$image cmake --install "$build" --prefix /usr --component runtime >/dev/null
for f in "$BINDIR/dms" "$BINDIR/pantiltctl" "$BINDIR/ptzd" "$BINDIR/ptzctl" "$LIBDIR/libutils.so.1" "$LIBDIR/libdms.so.1"; do
	need "$image/usr/$f"
done
# The host bus companion is a development aid: not in the image.
absent "$image/usr/$LIBDIR/libdms_usersock.so.1"
extra=$(cd "$image/usr" && find . ! -type d | sed 's|^\./||' |
	grep -vE "^$BINDIR/[^/]+\$|^$LIBDIR/lib[a-z_]+\\.so\\.[0-9.]+\$|^$DOCDIR/|^$MANDIR/man[17]/[a-z]+\\.[17]\\.gz\$" || true)
[ -z "$extra" ] || fail "the runtime component holds more than programs, libraries and notices: $extra"
need "$image/usr/$DOCDIR/LICENSE"
for page in man1/dms.1 man1/pantiltctl.1 man1/ptzctl.1 man1/ptzd.1 man7/ptzd.7; do
	need "$image/usr/$MANDIR/$page.gz"
done
absent "$image/usr/$BINDIR/pantilt-sim"
absent "$image/usr/$BINDIR/sys_board_check"
for tool in dms pantiltctl ptzd ptzctl; do
	out=$(LD_LIBRARY_PATH=$image/usr/$LIBDIR $RUN "$image/usr/$BINDIR/$tool" --version)
	[ "$out" = "$tool $VERSION" ] || fail "$tool --version from the image printed '$out'"
done
# Every program and library of the image needs the C library and our two
# libraries, nothing else (no C++ runtime, no libgcc_s).
for f in "$image/usr/$BINDIR"/* "$image/usr/$LIBDIR"/lib*.so.*; do
	needed=$(readelf -dW "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
	[ -n "$needed" ] || fail "${f#"$image"/} has no NEEDED list (not a dynamic ELF file?)"
	for n in $needed; do
		case $n in
		libc.so | libc.so.6 | ld-linux*.so.* | libpthread.so.0 | libutils.so.1 | libdms.so.1) ;;
		*) fail "${f#"$image"/} needs $n (only the C library, libutils and libdms may be needed)" ;;
		esac
	done
done

# The development sysroot: the default install.
sysroot=$work/sysroot
usr=$sysroot/usr
DESTDIR=$sysroot cmake --install "$build" --prefix /usr >/dev/null
need "$usr/include/pantilt/pantilt.h"
need "$usr/include/ptzd/ptzd.h"
need "$usr/include/ptzd/client.h"
need "$usr/$LIBDIR/libptzclient.a"
need "$usr/$LIBDIR/libdms.so"
need "$usr/$LIBDIR/cmake/libdms/libdmsConfigVersion.cmake"
absent "$usr/$BINDIR/pantilt-sim"
absent "$usr/$BINDIR/sys_board_check"
export LD_LIBRARY_PATH=$usr/$LIBDIR

# pkg-config: the .pc files find their prefix from where they lie.
export PKG_CONFIG_LIBDIR=$usr/$LIBDIR/pkgconfig
[ "$(pkg-config --modversion libdms)" = "$VERSION" ] || fail "libdms.pc does not say $VERSION"
pkg-config --exists 'libdms >= 1.0' || fail "pkg-config refuses libdms >= 1.0"
flags="-Wall -Wextra -Werror"
$CC $flags $LINK_BEFORE -o "$work/consumer_c" "$here/consumer.c" $(pkg-config --cflags --libs libutils libdms) $LINK_AFTER
$CXX $flags $LINK_BEFORE -o "$work/consumer_cxx" "$here/consumer.cpp" $(pkg-config --cflags --libs libutils libdms) $LINK_AFTER
$CC $flags $LINK_BEFORE -o "$work/consumer_dms" "$here/consumer_dms.c" $(pkg-config --cflags --libs libdms) $LINK_AFTER
# ptzd's client library, static, from C: no C++ runtime behind it.
$CC $flags $LINK_BEFORE -o "$work/consumer_ptzclient" "$here/../../../tools/ptzd/client_c_test.c" \
	$(pkg-config --cflags --libs libptzclient) $LINK_AFTER
for c in consumer_c consumer_cxx consumer_dms consumer_ptzclient; do
	$RUN "$work/$c"
done

# find_package, versioned; a cross build adds the sysroot to the find roots.
if [ -n "$toolchain" ]; then
	printf 'include("%s")\nlist(APPEND CMAKE_FIND_ROOT_PATH "%s")\n' "$toolchain" "$sysroot" \
		>"$work/toolchain.cmake"
	set -- -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake"
else
	set -- -DCMAKE_PREFIX_PATH="$usr"
fi
cmake -S "$here" -B "$work/cmake" -G Ninja "$@" >"$work/cmake.log" 2>&1 ||
	{ cat "$work/cmake.log"; fail "find_package consumer did not configure"; }
cmake --build "$work/cmake" >/dev/null
for c in consumer_c consumer_cxx consumer_dms; do
	$RUN "$work/cmake/$c"
done
# The examples, as an integrator builds them against the installed tree
# (the C++ one only where there is a C++ runtime: CXX_RUNTIME=0 for musl).
examples="ticker ptzd-client"
if [ "${CXX_RUNTIME:-1}" = 1 ]; then
	examples="$examples echod"
else
	set -- "$@" -DEXAMPLES_CXX=OFF
fi
cmake -S "$here/../../../examples" -B "$work/examples" -G Ninja "$@" \
	-DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >"$work/examples.log" 2>&1 &&
	cmake --build "$work/examples" >>"$work/examples.log" 2>&1 ||
	{ cat "$work/examples.log"; fail "the examples did not build against the sysroot"; }
for e in $examples; do
	$RUN "$work/examples/$e" --help | grep -q "^usage: $e" || fail "$e --help"
done
echo "package: runtime image, sysroot, pkg-config and find_package consumers and the examples passed"
