#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bus round trip on the board: boots the emulated ARM926 board under
# qemu-system-arm with the counting plugin, runs bus_round_trips there
# (target/guest/dms) and prints user and kernel instructions per round trip
# of the library and of raw datagrams, 64 B and 8 KiB, with their spread.
#   bench/isa/board.sh [--kernel 4.4|6.1] [--no-debug] [--trips N] [--repeats R]
# Linux 4.4, the device's kernel, as the board tests build it (with lock,
# atomic-sleep and object debugging) is the default; --no-debug builds and
# boots the same kernel without them. 200 round trips per run, 5 runs of
# each side and size.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$ROOT"
version=4.4 trips=200 repeats=5 debug=1
while [ $# -gt 0 ]; do
	case $1 in
	--kernel) version=${2:?--kernel needs 4.4 or 6.1}; shift 2 ;;
	--no-debug) debug=0; shift ;;
	--trips) trips=${2:?--trips needs a number}; shift 2 ;;
	--repeats) repeats=${2:?--repeats needs a number}; shift 2 ;;
	-h | --help) sed -n '3,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
	*) echo "board.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
	esac
done
if ! [[ $trips =~ ^[1-9][0-9]*$ && $repeats =~ ^[1-9][0-9]*$ ]]; then
	echo "board.sh: --trips and --repeats take whole numbers from 1" >&2
	exit 2
fi
. target/board.sh
out=$ROOT/build/isa/board-$version
[ $debug = 1 ] || out=$out-no-debug
mkdir -p "$out"

if [ $debug = 0 ]; then
	# The board's recipe with the debugging options taken out of its
	# fragment: the kernel gets a cache entry of its own.
	kernel_select "$version"
	ISA_KERNEL_FRAGMENT=$out/kernel.config
	grep -v -E '^CONFIG_(DEBUG_KERNEL|DEBUG_INFO_NONE|DEBUG_ATOMIC_SLEEP|PROVE_LOCKING|DEBUG_OBJECTS[A-Z_]*|KASAN)=y$' \
		"$KERNEL_FRAGMENT" >"$ISA_KERNEL_FRAGMENT"
	eval "$(declare -f kernel_select | sed '1s/^kernel_select/board_kernel_select/')"
	kernel_select() {
		board_kernel_select "$@" && KERNEL_FRAGMENT=$ISA_KERNEL_FRAGMENT
	}
fi
board_prepare_common >/dev/null
board_prepare_kernel "$version"
gcc -O2 -Wall -Wextra -shared -fPIC -o "$out/isa_plugin.so" bench/isa/plugin.c

board_qemu isa
for i in "${!BOARD_QEMU[@]}"; do
	[ "${BOARD_QEMU[$i]}" = -append ] && BOARD_QEMU[i + 1]+=" isa_trips=$trips isa_repeats=$repeats"
done
console=$out/console.log log=$out/plugin.log
rm -f "$log"
set +e
# QEMU's complaints about audio back-ends it lacks are of no interest here.
timeout "${BOARD_TIMEOUT:-600}" "${BOARD_QEMU[@]}" -serial stdio \
	-plugin "$out/isa_plugin.so,kernel=0xbf000000" -d plugin -D "$log" </dev/null 2>"$out/qemu.err" |
	tr -d '\r' >"$console"
rc=${PIPESTATUS[0]}
set -e
if [ "$rc" != 0 ]; then
	tail -n 20 "$console" "$out/qemu.err" >&2
	echo "board.sh: the board ended with status $rc (console: $console)" >&2
	exit 1
fi
label="Linux $version"
if [ $debug = 1 ]; then
	label+=" with the board tests' debugging options"
else
	label+=" without its debugging options"
fi
python3 bench/isa/board_table.py "$console" "$log" "$label"
