#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The emulated board's root takes the runtime as its armel package installs:
#   board-root.sh prepare ARMV5_BUILD DIR
#     makes the armel packages of ARMV5_BUILD into DIR, installs runtime and
#     dev into a sysroot there and cross-builds the examples against it;
#   board-root.sh install DIR ROOTFS
#     installs the runtime package into ROOTFS with dpkg (its database stays
#     in DIR), over the build's own copies, and adds the examples.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/packaging/lib.sh"
die() { echo "board-root: $*" >&2; exit 1; }

case ${1:-} in
prepare)
	build=$2 dir=$3
	rm -rf "$dir" && mkdir -p "$dir/debs"
	rm -f "$build"/*.deb
	(cd "$build" && cpack -G DEB >"$dir/cpack.log" 2>&1) || { cat "$dir/cpack.log"; die "cpack failed"; }
	mv "$build"/pantilt-runtime_*_armel.deb "$build"/pantilt-dev_*_armel.deb "$dir/debs/"
	rm -f "$build"/*.deb
	deb_root_install "$dir/sysroot" "$dir/sysroot-dpkg" armel "$dir"/debs/*.deb >"$dir/sysroot.log" 2>&1 ||
		{ cat "$dir/sysroot.log"; die "the sysroot did not install"; }
	printf 'include("%s")\nlist(APPEND CMAKE_FIND_ROOT_PATH "%s")\n' \
		"$ROOT/cmake/armv5-toolchain.cmake" "$dir/sysroot" >"$dir/toolchain.cmake"
	{ cmake -S "$ROOT/examples" -B "$dir/examples" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$dir/toolchain.cmake" &&
		cmake --build "$dir/examples"; } >"$dir/examples.log" 2>&1 ||
		{ cat "$dir/examples.log"; die "the examples did not build"; }
	;;
install)
	dir=$2 fs=$3
	rm -rf "$dir/rootfs-dpkg"
	deb_root_install "$fs" "$dir/rootfs-dpkg" armel "$dir"/debs/pantilt-runtime_*_armel.deb >"$dir/install.log" 2>&1 ||
		{ cat "$dir/install.log"; die "the runtime package did not install into the board's root"; }
	cp "$dir/examples/ticker" "$dir/examples/echod" "$dir/examples/ptzd-client" "$fs/usr/bin/"
	;;
*) die "usage: board-root.sh prepare ARMV5_BUILD DIR | install DIR ROOTFS" ;;
esac
