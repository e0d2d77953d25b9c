#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run.sh: the audio comparison for the board's CPU under qemu-arm. Fetches
# Debian's armel speexdsp (needs the armel architecture in dpkg) into the
# cache, builds against the armv5 libutils and runs.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
cache=${TORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pantilt-runtime}/speexdsp-armel
if [ ! -f "$cache/usr/include/speex/speex_resampler.h" ]; then
	tmp=$(mktemp -d)
	trap 'rm -rf "$tmp"' EXIT
	(cd "$tmp" && apt-get download -q libspeexdsp1:armel libspeexdsp-dev:armel)
	mkdir -p "$cache"
	for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$cache"; done
fi
cd "$ROOT"
cmake --preset armv5 >/dev/null
cmake --build --preset armv5 --target utils >/dev/null
out=$ROOT/build/armv5/bench_audio_armv5
arm-linux-gnueabi-g++ -std=c++17 -O2 -march=armv5te -mtune=arm926ej-s -mfloat-abi=soft \
	-I"$ROOT/utils/include" -I"$cache/usr/include" "$ROOT/bench/sys/armv5/audio_armv5.cpp" \
	-L"$ROOT/build/armv5/utils" -lutils -L"$cache/usr/lib/arm-linux-gnueabi" -lspeexdsp -o "$out"
LD_LIBRARY_PATH=$ROOT/build/armv5/utils:$cache/usr/lib/arm-linux-gnueabi \
	exec qemu-arm -cpu arm926 -L /usr/arm-linux-gnueabi "$out"
