#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# peers.sh DIR: the armv5 peers of the instruction-count bench, in DIR.
#   DIR/sysroot   Debian's armel libevent, c-ares, zlib and glibc's text
#                 converters (gconv), unpacked with dpkg -x
#   DIR/speexdsp  speexdsp's resampler built fixed-point for ARMv5TE twice:
#                 generic C (prefix speexgen_) and with its ARMv5E assembly
#                 (prefix speexarm_)
# Prints DIR when done. DIR is reused when its stamp matches the package
# versions and the tarball.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:?usage: peers.sh DIR}
# The tarball sits beside the checkouts (the main one's, for a worktree).
find_tarball() {
	local name=speexdsp-1.2.1.tar.xz common d
	common=$(git -C "$ROOT" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
	for d in ${SPEEXDSP_DIR:-} "$ROOT/../shared/peers" ${common:+"$(dirname "$common")/../shared/peers"}; do
		[ -f "$d/$name" ] && { echo "$(cd "$d" && pwd)/$name"; return 0; }
	done
	echo "peers.sh: $name not found (set SPEEXDSP_DIR)" >&2
	return 1
}
tarball=$(find_tarball)
packages="libevent-2.1-7 libevent-dev libc-ares2 libc-ares-dev zlib1g zlib1g-dev libc6"

as_root() {
	if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

if ! dpkg --print-foreign-architectures | grep -qx armel; then
	echo "peers.sh: adding the armel architecture to dpkg and updating apt's lists" >&2
	as_root dpkg --add-architecture armel
	as_root apt-get update -q
fi

versions() {
	local p
	for p in $packages; do
		apt-cache policy "$p:armel" | sed -n "s/^  Candidate: /$p /p"
	done
}
list=$(versions)
if ! grep -q ' [0-9]' <<<"$list" || grep -q '(none)' <<<"$list"; then
	echo "peers.sh: updating apt's lists for the armel packages" >&2
	as_root apt-get update -q
	list=$(versions)
fi
stamp="$list
$(sha256sum "$tarball" | cut -d' ' -f1)
$(sha256sum "$0" | cut -d' ' -f1)"
if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then
	echo "$dir"
	exit 0
fi

# The tarball is checked against the checksum beside it before it is used.
(cd "$(dirname "$tarball")" && sha256sum --quiet -c "$(basename "$tarball").sha256") >&2 ||
	{ echo "peers.sh: $tarball does not match its sha256" >&2; exit 1; }

rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/sysroot" "$dir/speexdsp"
# shellcheck disable=SC2046 # one word per package
(cd "$dir/debs" && apt-get download -q $(sed 's/\([^ ]*\)/\1:armel/g' <<<"$packages") >&2)
for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/sysroot"; done
rm -rf "$dir/debs"

tar xJf "$tarball" -C "$dir/speexdsp"
src=$(echo "$dir"/speexdsp/speexdsp-*)
# The configure step's type header, for a 32-bit ARM with 16-bit shorts.
cat >"$dir/speexdsp/speexdsp_config_types.h" <<'EOF'
#include <stdint.h>
typedef int16_t spx_int16_t;
typedef uint16_t spx_uint16_t;
typedef int32_t spx_int32_t;
typedef uint32_t spx_uint32_t;
EOF
cflags="-O2 -march=armv5te -mtune=arm926ej-s -mfloat-abi=soft -DFIXED_POINT -DOUTSIDE_SPEEX"
for variant in "gen" "arm -DARM5E_ASM"; do
	set -- $variant
	# shellcheck disable=SC2086 # flags are words
	arm-linux-gnueabi-gcc $cflags ${2:-} -DRANDOM_PREFIX="speex$1" -I"$dir/speexdsp" \
		-I"$src/include/speex" -I"$src/include" -I"$src/libspeexdsp" \
		-c "$src/libspeexdsp/resample.c" -o "$dir/speexdsp/resample_$1.o"
done
cp "$src/include/speex/speex_resampler.h" "$dir/speexdsp/"
echo "$stamp" >"$dir/stamp"
echo "$dir"
