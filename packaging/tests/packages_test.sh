#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# packages_test.sh PACKAGES WORK: checks the Debian packages in PACKAGES
# (./dev package): their files and control fields, lintian, an install of
# the amd64 runtime and dev packages into a throw-away root with the
# examples built against it and run over the development bus, the armel
# runtime in a board-like root under qemu-arm with the examples
# cross-built against it, and the DKMS package's dkms.conf and sources.
# $VERSION: the project's version; $KERNEL_TREE: a prepared ARM kernel tree for the DKMS
# build (skipped without).
set -uo pipefail
pkgs=$1 work=$2
: "${VERSION:?}"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/packaging/lib.sh"
rm -rf "$work" && mkdir -p "$work"

failed=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; failed=1; }
check() {
	local what=$1
	shift
	if "$@" >"$work/out" 2>&1; then ok "$what"; else bad "$what"; sed 's/^/     /' "$work/out"; fi
}
deb() { echo "$pkgs/$1_${VERSION}_$2.deb"; }

# ---- files and control fields ----
# package | architectures | paths it holds | paths it must not hold
contents=(
	"pantilt-runtime|amd64 armel|usr/bin/dms usr/bin/pantiltctl usr/bin/ptzd usr/bin/ptzctl usr/lib/libutils.so.1 usr/lib/libdms.so.1 etc/init.d/ptzd usr/lib/systemd/system/ptzd.service usr/share/bash-completion/completions/dms usr/share/bash-completion/completions/pantiltctl usr/share/bash-completion/completions/ptzd usr/share/bash-completion/completions/ptzctl usr/share/doc/pantilt-runtime/copyright usr/share/doc/pantilt-runtime/changelog.gz|usr/include usr/lib/libdms.so usr/lib/libptzclient.a usr/lib/pkgconfig usr/bin/pantilt-sim usr/bin/ptzd-sim usr/lib/libdms_usersock.so.1 usr/bin/sys_board_check"
	"pantilt-dev|amd64 armel|usr/include/dms/dms.h usr/include/utils/list.h usr/include/pantilt/pantilt.h usr/include/ptzd/ptzd.h usr/include/ptzd/client.h usr/lib/libptzclient.a usr/lib/pkgconfig/libptzclient.pc usr/lib/libdms.so usr/lib/libutils.so usr/lib/pkgconfig/libdms.pc usr/lib/cmake/libdms/libdmsConfig.cmake usr/lib/libdms_usersock.so.1 usr/lib/pantilt/libdms_usersock_preload.so usr/share/doc/pantilt-dev/copyright|usr/bin usr/lib/libdms.so.1.0.0"
	"pantilt-host-tools|amd64 armel|usr/bin/pantilt-sim usr/bin/ptzd-sim usr/share/doc/pantilt-host-tools/copyright|usr/bin/dms usr/lib"
	"pantilt-dkms|all|usr/src/pantilt-$VERSION/dkms.conf usr/src/pantilt-$VERSION/Makefile usr/src/pantilt-$VERSION/Kbuild usr/src/pantilt-$VERSION/motor_main.c usr/src/pantilt-$VERSION/qx_hrtimer.h usr/src/pantilt-$VERSION/include/pantilt/pantilt.h usr/share/doc/pantilt-dkms/copyright|usr/src/pantilt-$VERSION/tests usr/src/pantilt-$VERSION/dev-test.sh usr/bin"
)
holds() {
	local list=$1 want=$2 miss=$3 p
	for p in $want; do grep -qx "$p" "$list" || { echo "missing $p"; return 1; }; done
	for p in $miss; do grep -q "^$p\(/\|\$\)" "$list" && { echo "unexpected $p"; return 1; }; done
	return 0
}
for row in "${contents[@]}"; do
	IFS='|' read -r name arches want miss <<<"$row"
	for arch in $arches; do
		f=$(deb "$name" "$arch")
		[ -f "$f" ] || { bad "$name $arch: no $f"; continue; }
		dpkg-deb -c "$f" | awk '{ print $6 }' | sed 's|^\./||; s|/$||' >"$work/list"
		check "$name $arch: files" holds "$work/list" "$want" "$miss"
		check "$name $arch: Architecture $arch" test "$(dpkg-deb -f "$f" Architecture)" = "$arch"
	done
done

# field PACKAGE ARCH FIELD PATTERN: the field matches the extended regex.
field() {
	local v
	v=$(dpkg-deb -f "$(deb "$1" "$2")" "$3")
	grep -qE "$4" <<<"$v" || { echo "$3: '$v' does not match '$4'"; return 1; }
}
for arch in amd64 armel; do
	check "runtime $arch: Depends on libc6 by version, as the target names it" \
		field pantilt-runtime "$arch" Depends '^libc6 \(>= [0-9.]+\)' 
	check "runtime $arch: no cross or qualified package names in Depends" \
		bash -c "! dpkg-deb -f '$(deb pantilt-runtime "$arch")' Depends | grep -E -- '-cross|:'"
	check "dev $arch: Depends on the same runtime" field pantilt-dev "$arch" Depends "pantilt-runtime \\(= $VERSION\\)"
	check "host-tools $arch: Depends on the same runtime" field pantilt-host-tools "$arch" Depends "pantilt-runtime \\(= $VERSION\\)"
	dpkg-deb -e "$(deb pantilt-runtime "$arch")" "$work/ctl-$arch"
	check "runtime $arch: an ldconfig trigger and no maintainer scripts" \
		bash -c "grep -qx 'activate-noawait ldconfig' '$work/ctl-$arch/triggers' &&
			! ls '$work/ctl-$arch' | grep -qxE 'preinst|postinst|prerm|postrm'"
	check "runtime $arch: shlibs of both libraries" \
		bash -c "grep -qx 'libdms 1 pantilt-runtime (>= $VERSION)' '$work/ctl-$arch/shlibs' && grep -qx 'libutils 1 pantilt-runtime (>= $VERSION)' '$work/ctl-$arch/shlibs'"
	check "runtime $arch: the init script is a conffile" grep -qx /etc/init.d/ptzd "$work/ctl-$arch/conffiles"
	dpkg-deb -x "$(deb pantilt-runtime "$arch")" "$work/x-$arch"
	check "runtime $arch: programs and libraries stripped" \
		bash -c "! file '$work/x-$arch'/usr/bin/* '$work/x-$arch'/usr/lib/*.so.*.* | grep 'not stripped'"
done
check "dkms: Depends on dkms" field pantilt-dkms all Depends '^dkms$'
unit=$work/x-amd64/usr/lib/systemd/system/ptzd.service
check "unit: ptzd from /usr/bin, 130 and 143 are success" \
	bash -c "grep -qx 'ExecStart=/usr/bin/ptzd \$PTZD_OPTS' '$unit' && grep -qx 'SuccessExitStatus=130 143' '$unit'"
check "init script: ptzd from /usr/bin, settings from /etc/default" \
	bash -c "grep -qx 'DAEMON=/usr/bin/ptzd' '$work/x-amd64/etc/init.d/ptzd' && grep -q '^\[ -r /etc/default/ptzd \]' '$work/x-amd64/etc/init.d/ptzd'"

# ---- lintian: nothing but the overridden tags ----
lintian_clean() {
	local f out
	for f in "$pkgs"/*.deb; do
		out=$(lintian --no-tag-display-limit "$f" 2>&1 | grep -E '^[EWX]:')
		[ -z "$out" ] || { echo "$out"; return 1; }
	done
}
check "lintian: no error or warning beyond the overrides" lintian_clean

# ---- the amd64 runtime and dev packages in a throw-away root ----
root=$work/root
check "amd64: runtime, dev and host tools install with dpkg, dependencies met" \
	deb_root_install "$root" "$root/var/lib/dpkg" amd64 "$(deb pantilt-runtime amd64)" "$(deb pantilt-dev amd64)" \
	"$(deb pantilt-host-tools amd64)"
check "amd64: all three installed" \
	bash -c "[ \$(dpkg-query --admindir='$root/var/lib/dpkg' -W -f='\${db:Status-Abbrev}\n' pantilt-runtime pantilt-dev pantilt-host-tools | grep -c '^ii') = 3 ]"
export LD_LIBRARY_PATH=$root/usr/lib
for tool in dms pantiltctl ptzd ptzctl; do
	check "amd64: $tool --version from the root" test "$("$root/usr/bin/$tool" --version)" = "$tool $VERSION"
done
flags="-Wall -Wextra -Werror"
check "amd64: the examples build against the root (find_package)" \
	bash -c "cmake -S '$ROOT/examples' -B '$work/examples' -G Ninja -DCMAKE_PREFIX_PATH='$root/usr' \
		-DCMAKE_C_FLAGS='$flags' -DCMAKE_CXX_FLAGS='$flags' && cmake --build '$work/examples'"
check "amd64: ticker builds against the root (pkg-config)" \
	bash -c "PKG_CONFIG_LIBDIR='$root/usr/lib/pkgconfig' && export PKG_CONFIG_LIBDIR &&
		cc $flags -o '$work/ticker-pc' '$ROOT/examples/daemon-c/ticker.c' \$(pkg-config --cflags --libs libdms libutils)"

# The integrator's walk-through, on the development bus in a private network
# namespace: ptzd --sim from the root (it runs the packaged ptzd-sim)
# answers the example client and ptzctl, and echod answers ticker. The
# examples, built against libdms alone, take the bus through the preload
# library, ptzd and ptzctl by their --transport. The client asks for the
# status and moves X to 500 and Y to 10, each ending on its end-of-move
# announcement.
bus_exchange() {
	local ex=$work/examples state=$work/ptzd-state
	mkdir -p "$state"
	env -u LD_PRELOAD "$root/usr/bin/ptzd" --sim --transport usersock --id 4600 \
		--presets "$state/presets" >"$work/ptzd.log" 2>&1 &
	local ptzd=$!
	export LD_PRELOAD=$root/usr/lib/pantilt/libdms_usersock_preload.so
	"$ex/echod" --id 7300 --count 3 >"$work/echo.log" 2>&1 &
	local echo_pid=$!
	sleep 1
	"$ex/ticker" --id 7200 --interval 200 --count 8 >"$work/ticker.log" 2>&1
	local rc_ticker=$?
	wait "$echo_pid"
	local rc_echo=$?
	"$ex/ptzd-client" --as 7100 --timeout 5000 status >"$work/client.log" 2>&1
	local rc_status=$?
	"$ex/ptzd-client" --as 7100 --timeout 10000 move-to 500 >>"$work/client.log" 2>&1
	local rc_move=$?
	"$ex/ptzd-client" --as 7100 --timeout 5000 --axis y move-to 10 >>"$work/client.log" 2>&1
	local rc_move_y=$?
	env -u LD_PRELOAD "$root/usr/bin/ptzctl" --transport usersock move --pan 10.5 --tilt 3 --wait \
		>"$work/ptzctl.log" 2>&1
	local rc_ptzctl=$?
	kill -TERM "$ptzd"
	wait "$ptzd"
	local rc_ptzd=$?
	unset LD_PRELOAD
	echo "ticker $rc_ticker, echod $rc_echo, client $rc_status $rc_move $rc_move_y, ptzctl $rc_ptzctl, ptzd $rc_ptzd"
	cat "$work/ticker.log" "$work/client.log" "$work/ptzctl.log"
	[ $rc_ticker = 0 ] && [ $rc_echo = 0 ] && grep -q 'answered "echo: tick' "$work/ticker.log" &&
		[ $rc_status = 0 ] && [ $rc_move = 0 ] && [ $rc_move_y = 0 ] && [ $rc_ptzctl = 0 ] &&
		grep -qx 'answer: result 0 (ok), position 0' "$work/client.log" &&
		grep -qx 'end of move: result 0 (ok), position 500' "$work/client.log" &&
		grep -qx 'end of move: result 0 (ok), position 10' "$work/client.log" &&
		grep -qx 'pan: arrived at 10.46 deg (119 steps) after [0-9]* ms' "$work/ptzctl.log" &&
		[ $rc_ptzd = 143 ]
}
# in-netns.sh is a POSIX shell script, which passes no exported bash
# functions on: the function goes in the command itself.
export work root
check "amd64: examples and ptzd --sim from the root talk over the development bus" \
	"$ROOT/cmake/in-netns.sh" bash -c "$(declare -f bus_exchange); bus_exchange"

# ---- the armel runtime in a board-like root ----
board=$work/board
check "armel: runtime installs into a root that holds the cross C runtime" \
	deb_root_install "$board" "$work/board-dpkg" armel "$(deb pantilt-runtime armel)"
check "armel: dms runs from that root under qemu-arm" \
	test "$(LD_LIBRARY_PATH=$board/usr/lib qemu-arm -cpu arm926 -L /usr/arm-linux-gnueabi "$board/usr/bin/dms" --version)" = "dms $VERSION"
sysroot=$work/armel-sysroot
check "armel: runtime and dev install as a sysroot" \
	deb_root_install "$sysroot" "$work/armel-sysroot-dpkg" armel "$(deb pantilt-runtime armel)" "$(deb pantilt-dev armel)"
printf 'include("%s")\nlist(APPEND CMAKE_FIND_ROOT_PATH "%s")\n' "$ROOT/cmake/armv5-toolchain.cmake" "$sysroot" >"$work/armel.cmake"
check "armel: the examples cross-build against it" \
	bash -c "cmake -S '$ROOT/examples' -B '$work/examples-armel' -G Ninja -DCMAKE_TOOLCHAIN_FILE='$work/armel.cmake' \
		-DCMAKE_C_FLAGS='$flags' -DCMAKE_CXX_FLAGS='$flags' && cmake --build '$work/examples-armel'"
check "armel: ptzd-client runs under qemu-arm" \
	bash -c "LD_LIBRARY_PATH='$sysroot/usr/lib' qemu-arm -cpu arm926 -L /usr/arm-linux-gnueabi '$work/examples-armel/ptzd-client' --help | grep -q '^usage: ptzd-client'"
unset LD_LIBRARY_PATH

# ---- DKMS: what dkms.conf tells dkms, and a build of the sources ----
dpkg-deb -x "$(deb pantilt-dkms all)" "$work/dkms"
src=$work/dkms/usr/src/pantilt-$VERSION
# dkms_make SYMVERS_ENV PER_KERNEL_FILE: MAKE[0] as dkms reads it for kernel 6.1.0-test.
dkms_make() {
	local dir=$work/dkms-conf
	rm -rf "$dir" && mkdir -p "$dir"
	[ "$2" = yes ] && mkdir -p "$dir/6.1.0-test" && touch "$dir/6.1.0-test/Module.symvers"
	sed "s|/var/lib/pantilt/qx_hrtimer|$dir|g" "$src/dkms.conf" >"$dir/dkms.conf"
	env ${1:+QX_HRTIMER_SYMVERS=$1} bash -c \
		"kernelver=6.1.0-test kernel_source_dir=/kernel; . '$dir/dkms.conf'; echo \"\${MAKE[0]}\"" |
		sed "s|$dir|DIR|g"
}
# environment | per-kernel file | MAKE[0]
dkms_cases=(
	"/srv/qx.symvers|no|make KDIR=/kernel QX_HRTIMER_SYMVERS=/srv/qx.symvers modules"
	"/srv/qx.symvers|yes|make KDIR=/kernel QX_HRTIMER_SYMVERS=/srv/qx.symvers modules"
	"|yes|make KDIR=/kernel QX_HRTIMER_SYMVERS=DIR/6.1.0-test/Module.symvers modules"
	"|no|make KDIR=/kernel modules"
)
for c in "${dkms_cases[@]}"; do
	IFS='|' read -r env_value per_kernel want <<<"$c"
	check "dkms.conf with '${env_value}' in the environment, per-kernel file $per_kernel: $want" \
		test "$(dkms_make "$env_value" "$per_kernel")" = "$want"
done
if [ -n "${KERNEL_TREE:-}" ] && [ -f "$KERNEL_TREE/.prepared" ]; then
	check "dkms: the packaged sources build pantilt.ko with MAKE[0]" \
		bash -c "cp -r '$src' '$work/dkms-build' && cd '$work/dkms-build' &&
			kernelver=test kernel_source_dir='$KERNEL_TREE' && . ./dkms.conf &&
			ARCH=arm CROSS_COMPILE=arm-linux-gnueabi- \${MAKE[0]} -s -j4 && test -f pantilt.ko"
else
	echo "skip dkms build: no prepared kernel tree (KERNEL_TREE)"
fi

[ $failed = 0 ] && echo "packages: every check passed"
exit $failed
