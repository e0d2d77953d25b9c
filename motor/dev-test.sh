#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0
# Kernel module stage of "./dev test": builds pantilt.ko against Debian's
# Linux 6.1 prepared for the ARM board (versatile_defconfig, cross compiler)
# with W=1, failing on any warning, and runs the kernel's checkpatch.pl on
# every module source. The prepared tree is cached under $TORV_CACHE, keyed
# by the kernel source package and the preparation steps below.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MOTOR=$ROOT/motor
CACHE=${TORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pantilt-runtime}
SOURCE_TAR=/usr/src/linux-source-6.1.tar.xz
KMAKE=(make ARCH=arm CROSS_COMPILE=arm-linux-gnueabi-)

die() { printf 'motor/dev-test.sh: %s\n' "$*" >&2; exit 1; }

[ -f "$SOURCE_TAR" ] || die "$SOURCE_TAR missing (Debian package linux-source-6.1; run ./dev deps)"
command -v arm-linux-gnueabi-gcc >/dev/null || die "arm-linux-gnueabi-gcc missing (run ./dev deps)"

prepare_steps="versatile_defconfig modules_prepare"
key=$( { dpkg-query -W -f='${Version}' linux-source-6.1 2>/dev/null || stat -c %s "$SOURCE_TAR"
	echo "$prepare_steps"; arm-linux-gnueabi-gcc --version | head -n 1; } | sha256sum | cut -c1-16)
TREE=$CACHE/motor-kernel-$key

if [ ! -f "$TREE/.prepared" ]; then
	echo "preparing the 6.1 ARM kernel tree in $TREE (once)"
	rm -rf "$TREE" "$TREE.tmp"
	mkdir -p "$TREE.tmp"
	tar xJf "$SOURCE_TAR" -C "$TREE.tmp" --strip-components=1
	for step in $prepare_steps; do
		"${KMAKE[@]}" -C "$TREE.tmp" -j"$(nproc)" -s "$step"
	done
	touch "$TREE.tmp/.prepared"
	mv "$TREE.tmp" "$TREE"
fi

# Build a copy, so that no object file lands in the work tree.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp -r "$MOTOR"/*.c "$MOTOR"/*.h "$MOTOR"/Kbuild "$MOTOR"/include "$WORK"/
# The step timer service comes from another module at load time.
sed -n 's/^int \(qx_hrtimer_[a-z_]*\)(.*/0x00000000\t\1\tqx_hrtimer\tEXPORT_SYMBOL\t/p' \
	"$MOTOR/qx_hrtimer.h" >"$WORK/qx_hrtimer.symvers"
[ "$(wc -l <"$WORK/qx_hrtimer.symvers")" = 4 ] || die "could not read the timer service's functions"

echo "building pantilt.ko against Linux $(make -s -C "$TREE" kernelversion) (arm, W=1)"
set +e
"${KMAKE[@]}" -C "$TREE" M="$WORK" W=1 KBUILD_EXTRA_SYMBOLS="$WORK/qx_hrtimer.symvers" \
	-j"$(nproc)" modules >"$WORK/build.log" 2>&1
rc=$?
set -e
# modules_prepare leaves no vmlinux symbol list, so modpost cannot resolve
# the kernel's symbols and says so; every other warning fails the stage.
warnings=$(grep -iE 'warning|error' "$WORK/build.log" |
	grep -vE 'Module.symvers is missing|many unresolved symbol warnings|modpost: "[A-Za-z0-9_]+" .*undefined!|suppressed [0-9]+ unresolved symbol' || true)
if [ "$rc" != 0 ] || [ -n "$warnings" ] || [ ! -f "$WORK/pantilt.ko" ]; then
	cat "$WORK/build.log"
	die "module build failed or warned"
fi
# What modpost could not check: no libgcc helper the kernel does not export
# (64-bit division needs div64_*()).
helpers=$(arm-linux-gnueabi-nm -u "$WORK/pantilt.ko" | grep -E '__aeabi_u?ldivmod|__u?(div|mod)di3' || true)
[ -z "$helpers" ] || die "pantilt.ko needs libgcc helpers: $helpers"
echo "pantilt.ko: $(stat -c %s "$WORK/pantilt.ko") bytes unstripped"
# Kept for "./dev sizes": the module as built for a plain board kernel.
cp "$WORK/pantilt.ko" "$TREE/pantilt.ko"

echo "checkpatch on every module source"
failed=0
for f in "$MOTOR"/*.c "$MOTOR"/*.h "$MOTOR"/include/pantilt/*.h; do
	# PREFER_PR_LEVEL: the one printk(KERN_DEFAULT ...) wrapper in motor.h;
	# no pr_*() helper logs at the default level.
	if ! out=$("$TREE/scripts/checkpatch.pl" --no-tree --terse --show-types \
		--ignore PREFER_PR_LEVEL -f "$f" 2>&1); then
		echo "$out"
		failed=1
	elif grep -qE 'WARNING|ERROR|CHECK' <<<"$out"; then
		echo "$out"
		failed=1
	fi
done
[ "$failed" = 0 ] || die "checkpatch found problems"
echo "module stage passed"
