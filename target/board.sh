# SPDX-License-Identifier: MIT
# The emulated board: kernel, rig modules, root file system, boot.
# Sourced by dev-test.sh and dev-board.sh from the repository root.  Every
# kernel of BOARD_KERNELS gets its own modules and initramfs under
# build/board/VERSION; the guest programs are shared.

ROOT=${ROOT:-$(pwd)}
TORV_CACHE=${TORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pantilt-runtime}
JOBS=${JOBS:-$(nproc)}
BOARD_COMMON=$ROOT/build/board
# The driver's sources (another tree's can be tried with MOTOR_DIR=...).
MOTOR_DIR=${MOTOR_DIR:-$ROOT/motor}
ARMV5=$ROOT/build/armv5
CROSS_LIBS=/usr/arm-linux-gnueabi/lib
# The same libraries and runtime tools built against musl, and its loader.
ARMV5_MUSL=$ROOT/build/armv5-musl
MUSL_LOADER=/usr/lib/arm-linux-musleabi/libc.so

. "$ROOT/target/kernel.sh"
. "$ROOT/deps/root.sh"

# Sets BUSYBOX: a static armel busybox from Debian's archive, kept in the
# cache. Fetching it makes apt know the armel architecture, once: a change
# to this system, made as root and said before it is made.
busybox_ensure() {
	local dir=$TORV_CACHE/board/busybox
	BUSYBOX=$dir/bin/busybox
	[ -x "$BUSYBOX" ] && return 0
	echo "== board: fetching a static ARM busybox from Debian's archive (once, into the cache)"
	if ! dpkg --print-foreign-architectures | grep -qx armel; then
		if ! can_be_root; then
			root_instructions "dpkg --add-architecture armel && apt-get update"
			return 1
		fi
		as_root dpkg --add-architecture armel || return 1
		as_root apt-get update -q || return 1
	fi
	local tmp
	tmp=$(mktemp -d)
	echo "== board: apt-get download busybox-static:armel (as $(id -un), into $tmp)"
	if ! (cd "$tmp" && apt-get download -q busybox-static:armel); then
		# apt's lists may name a version the archive no longer has.
		if ! as_root apt-get update -q || ! (cd "$tmp" && apt-get download -q busybox-static:armel); then
			rm -rf "$tmp"
			return 1
		fi
	fi
	dpkg-deb -x "$tmp"/busybox-static_*_armel.deb "$tmp/x"
	mkdir -p "$dir/bin"
	cp "$tmp/x/bin/busybox" "$BUSYBOX.new"
	mv "$BUSYBOX.new" "$BUSYBOX"
	rm -rf "$tmp"
}

# Builds the kernel modules of target/rig and, when present, motor/ out of
# tree against the selected kernel, in copies under BOARD_OUT so that the
# source tree stays clean.  W=1, and any warning fails the build.
modules_build() {
	local d
	for d in rig motor; do
		local src=$ROOT/target/rig
		[ "$d" = motor ] && src=$MOTOR_DIR
		rm -rf "$BOARD_OUT/$d"
		[ -f "$src/Kbuild" ] || continue
		mkdir -p "$BOARD_OUT/$d"
		cp -r "$src"/. "$BOARD_OUT/$d"/
		# The motor module imports the timer service's symbols from the rig.
		local extra=(MOTOR_INCLUDE="$MOTOR_DIR")
		[ "$d" = motor ] && extra+=(KBUILD_EXTRA_SYMBOLS="$BOARD_OUT/rig/Module.symvers")
		local log=$BOARD_OUT/$d/build.log
		if ! "${KMAKE[@]}" -s -C "$KDIR" M="$BOARD_OUT/$d" W=1 "${extra[@]}" modules >"$log" 2>&1 ||
			grep -qiE 'warning|error' "$log"; then
			cat "$log" >&2
			echo "board: the $d modules failed to build cleanly against Linux $KVER" >&2
			return 1
		fi
	done
}

guest_programs_build() {
	local f
	rm -rf "$BOARD_COMMON/bin"
	mkdir -p "$BOARD_COMMON/bin"
	for f in "$ROOT"/target/guest/*.c; do
		# The motor check needs the driver's header, which may not be there yet.
		[ "$(basename "$f")" = motor_check.c ] && [ ! -f "$MOTOR_DIR/include/pantilt/pantilt.h" ] && continue
		arm-linux-gnueabi-gcc -static -O2 -Wall -Wextra -Werror -march=armv5te -marm \
			-I"$MOTOR_DIR/include" -o "$BOARD_COMMON/bin/$(basename "$f" .c)" "$f"
	done
	# Programs on the bus library link the armv5 build's libdms.
	for f in "$ROOT"/target/guest/dms/*.c; do
		arm-linux-gnueabi-gcc -O2 -Wall -Wextra -Werror -march=armv5te -marm \
			-I"$ROOT/dms/include" -I"$ROOT/utils/include" -o "$BOARD_COMMON/bin/$(basename "$f" .c)" \
			"$f" -L"$ARMV5/dms" -L"$ARMV5/utils" -ldms -lutils
	done
}

# The root file system: busybox, the armel C and C++ runtime, the armv5
# libraries, tools and bus tests, their musl build, the modules, the guest
# tests.
initramfs_build() {
	local fs=$BOARD_OUT/rootfs
	rm -rf "$fs"
	mkdir -p "$fs"/{bin,sbin,lib,usr/bin,usr/lib,dev,proc,sys,tmp,root,etc,modules,tests}
	cp "$BUSYBOX" "$fs/bin/busybox"
	cp "$ROOT/target/guest/init" "$fs/init"
	cp "$ROOT/target/guest/powercut.sh" "$fs/powercut.sh"
	cp "$ROOT"/target/guest/tests/* "$fs/tests/"
	cp "$BOARD_COMMON"/bin/* "$fs/bin/"
	cp "$BOARD_OUT"/rig/*.ko "$fs/modules/"
	[ -f "$BOARD_OUT/motor/pantilt.ko" ] && cp "$BOARD_OUT/motor/pantilt.ko" "$fs/modules/"
	local lib
	for lib in ld-linux.so.3 libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1 \
		libstdc++.so.6 libgcc_s.so.1 libatomic.so.1; do
		cp -L "$CROSS_LIBS/$lib" "$fs/lib/"
	done
	# The armv5 build's libraries and tools.
	cp -P "$ARMV5"/utils/libutils.so* "$ARMV5"/dms/libdms.so* "$ARMV5"/dms/libdms_usersock.so* \
		"$fs/usr/lib/"
	if [ -d "$ARMV5/tools" ]; then
		find "$ARMV5/tools" -type f -perm -u+x ! -name '*.so*' ! -name '*_test' \
			! -path '*CMakeFiles*' -exec cp {} "$fs/usr/bin/" \;
	fi
	# The runtime as its package installs it, over those copies.
	"$ROOT/packaging/board-root.sh" install "$BOARD_COMMON/packages" "$fs" || return 1
	# The bus tests, which need the kernel side of the bus (the rest run under
	# qemu-user already and would only slow the boot).
	mkdir -p "$fs/usr/tests"
	find "$ARMV5/dms" -type f -name 'dms_*_test' -perm -u+x ! -path '*CMakeFiles*' \
		-exec cp {} "$fs/usr/tests/" \;
	# The musl build beside it: the loader, libraries under /usr/musl/lib,
	# the runtime tools and the smoke program under /usr/musl/bin.
	cp -L "$MUSL_LOADER" "$fs/lib/ld-musl-arm.so.1"
	mkdir -p "$fs/usr/musl/lib" "$fs/usr/musl/bin"
	cp -P "$ARMV5_MUSL"/utils/libutils.so* "$ARMV5_MUSL"/dms/libdms.so* "$fs/usr/musl/lib/"
	cp "$ARMV5_MUSL"/tools/dms/dms "$ARMV5_MUSL"/tools/pantiltctl/pantiltctl \
		"$ARMV5_MUSL"/tools/ptzd/ptzd "$ARMV5_MUSL"/tools/ptzctl/ptzctl \
		"$ARMV5_MUSL"/cmake/tests/smoke "$fs/usr/musl/bin/"
	echo 'root:x:0:0:root:/root:/bin/sh' >"$fs/etc/passwd"
	echo 'nobody:x:65534:65534:nobody:/:/bin/false' >>"$fs/etc/passwd"
	printf 'root:x:0:\nnogroup:x:65534:\n' >"$fs/etc/group"
	(cd "$fs" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$BOARD_OUT/initramfs.cpio.gz"
}

# What the boards of every kernel share: packages, busybox, the armv5 builds
# (glibc and musl), the guest programs.
board_prepare_common() {
	"$ROOT/dev" deps
	busybox_ensure
	cmake --preset armv5 >/dev/null
	cmake --build --preset armv5 -j "$JOBS" >/dev/null
	cmake --preset armv5-musl >/dev/null
	cmake --build --preset armv5-musl -j "$JOBS" --target all smoke >/dev/null
	guest_programs_build
	# The armel runtime package, and the examples built against it.
	"$ROOT/packaging/board-root.sh" prepare "$ARMV5" "$BOARD_COMMON/packages" || return 1
}

# The board's device tree (target/versatile-pb-sd.dts over the kernel's
# own, which gives it the SD card), made with the kernel tree's dtc.
board_dtb_build() {
	local src=$KTREE/src
	cpp -nostdinc -undef -D__DTS__ -x assembler-with-cpp -I "$src/arch/arm/boot/dts" \
		-I "$src/include" "$ROOT/target/versatile-pb-sd.dts" |
		"$KDIR/scripts/dtc/dtc" -q -i "$src/arch/arm/boot/dts" -I dts -O dtb -o "$BOARD_OUT/versatile-pb-sd.dtb" -
}

# board_prepare_kernel VERSION: the kernel, its modules, device tree and
# initramfs; sets KDIR, KTREE and BOARD_OUT.
board_prepare_kernel() {
	kernel_ensure "$1" || return 1
	BOARD_OUT=$BOARD_COMMON/$1
	mkdir -p "$BOARD_OUT"
	modules_build || return 1
	board_dtb_build || return 1
	initramfs_build
}

# board_qemu MODE [KERNEL-ARGUMENT...]: sets BOARD_QEMU, the emulator's
# command line for the prepared kernel. MODE is "test" (the guest runs
# /tests and exits with their status), "shell" or "powercut" (one boot of
# the power-cut test, target/powercut.sh).  The guest credits board_seed to
# its entropy pool.  The SD card is the caller's: -drive if=sd,...
board_qemu() {
	local seed mode=$1
	shift
	seed=$(od -An -N64 -tx1 /dev/urandom | tr -d ' \n')
	# The board's sound codec gets a silent backend of its own, so that QEMU
	# looks for no audio modules.
	BOARD_QEMU=(qemu-system-arm -M versatilepb -cpu arm926 -m 256M
		-audiodev none,id=silent -global pl041.audiodev=silent
		-kernel "$KDIR/arch/arm/boot/zImage" -dtb "$BOARD_OUT/versatile-pb-sd.dtb"
		-initrd "$BOARD_OUT/initramfs.cpio.gz"
		-append "console=ttyAMA0 rdinit=/init panic=-1 loglevel=4 board_mode=$mode board_seed=$seed${*:+ $*}"
		-nographic -no-reboot -nic none -monitor none
		-semihosting-config enable=on,target=native,userspace=on)
}
