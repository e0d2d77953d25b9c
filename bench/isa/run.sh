#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instruction counts on the board's CPU: our hot paths and their peers, both
# built for ARMv5TE and run in one qemu-arm -cpu arm926 invocation with the
# counting plugin; then the bus round trip on the emulated board (board.sh),
# on the board tests' kernel and on the same kernel without its debugging.
#   bench/isa/run.sh            print the tables
#   bench/isa/run.sh --gate     the qemu-arm table only, and fail when a row of
#                               ours grew past its tolerance over
#                               bench/isa/baseline.txt
#   bench/isa/run.sh --save     the qemu-arm table, and rewrite the baseline
#   bench/isa/run.sh --board [ARGS]  the board's table alone (board.sh ARGS)
# Needs the armv5 build (built here when missing) and the armel peers (fetched
# into the cache by peers.sh on first use); the board's kernels are built
# into the cache on first use.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$ROOT"
mode=${1:-table}
case $mode in
table | --gate | --save) ;;
--board) shift; exec bench/isa/board.sh "$@" ;;
-h | --help) sed -n '3,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
*) echo "run.sh: unknown argument $mode (see --help)" >&2; exit 2 ;;
esac
cache=${TORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pantilt-runtime}
peers=$(bench/isa/peers.sh "$cache/isa-peers")
out=$ROOT/build/isa
mkdir -p "$out"

cmake --preset armv5 >/dev/null
cmake --build --preset armv5 --target utils dms >/dev/null

gcc -O2 -Wall -Wextra -shared -fPIC -o "$out/isa_plugin.so" bench/isa/plugin.c
sysroot=$peers/sysroot
# The library's own flags (the armv5 preset's release build).
arm-linux-gnueabi-g++ -std=c++17 -O3 -DNDEBUG -march=armv5te -mtune=arm926ej-s -mfloat-abi=soft \
	-fno-exceptions -fno-rtti -Wall -Wextra -I"$ROOT/utils/include" -I"$ROOT/dms/include" \
	-I"$ROOT/dms/src" -I"$ROOT/utils/tests" -I"$ROOT/bench/dns" -I"$sysroot/usr/include" \
	-I"$sysroot/usr/include/arm-linux-gnueabi" \
	bench/isa/bench_isa.cpp "$peers/speexdsp/resample_gen.o" "$peers/speexdsp/resample_arm.o" \
	-L"$ROOT/build/armv5/utils" -L"$ROOT/build/armv5/dms" -L"$sysroot/usr/lib/arm-linux-gnueabi" \
	-Wl,-rpath-link,"$ROOT/build/armv5/utils" -ldms -lutils \
	"$sysroot/usr/lib/arm-linux-gnueabi/libevent-2.1.so.7" \
	"$sysroot/usr/lib/arm-linux-gnueabi/libcares.so.2" "$sysroot/lib/arm-linux-gnueabi/libz.so.1" \
	-lpthread -o "$out/bench_isa"

# The peers' shared libraries, without the armel C library that came with
# the converters.
mkdir -p "$out/lib"
for f in usr/lib/arm-linux-gnueabi/libevent-2.1.so.7 usr/lib/arm-linux-gnueabi/libcares.so.2 \
	lib/arm-linux-gnueabi/libz.so.1; do
	cp -L "$sysroot/$f" "$out/lib/"
done

# A fixed environment: lazy binding off, the same stack layout every run,
# and a network namespace of the bench's own for the DNS rows' server.
netns=(unshare -n)
"${netns[@]}" true 2>/dev/null || netns=(unshare -Urn)
log=$out/plugin.log
rm -f "$log"
"${netns[@]}" env -i LD_BIND_NOW=1 PATH=/usr/bin:/bin \
	LD_LIBRARY_PATH="$ROOT/build/armv5/utils:$ROOT/build/armv5/dms:$out/lib" \
	GCONV_PATH="$sysroot/usr/lib/arm-linux-gnueabi/gconv" \
	qemu-arm -cpu arm926 -L /usr/arm-linux-gnueabi -plugin "$out/isa_plugin.so" -d plugin \
	-D "$log" "$out/bench_isa" >"$out/measures.txt"

args=("$out/measures.txt" "$log" bench/isa/baseline.txt)
case $mode in
--gate) args+=(--gate) ;;
--save) args+=(--save) ;;
esac
python3 bench/isa/table.py "${args[@]}"
if [ "$mode" = table ]; then
	echo
	bench/isa/board.sh
	echo
	bench/isa/board.sh --no-debug
fi
