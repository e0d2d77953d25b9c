#!/bin/sh
# SPDX-License-Identifier: MIT
# check-abidiff.sh check LIB BASELINE_DIR HEADER_DIR...
#   Compares LIB, built with debug information, against the stored ABI of
#   its SONAME, BASELINE_DIR/SONAME.abi, with libabigail's abidiff. Only the
#   types of the public headers under HEADER_DIR count. Added functions and
#   variables are compatible; any other change fails: a change that breaks
#   the ABI takes a new SONAME, and the new SONAME its own baseline.
# check-abidiff.sh dump LIB OUT HEADER_DIR...
#   Writes LIB's ABI to OUT, as the stored baselines are written.
set -eu
mode=$1 lib=$2 where=$3
shift 3
headers=""
for h in "$@"; do headers="$headers --headers-dir $h"; done
command -v abidiff >/dev/null || { echo "abidiff is missing (Debian abigail-tools; ./dev deps)"; exit 1; }
readelf -S "$lib" | grep -q '\.debug_info' || { echo "$lib has no debug information"; exit 1; }
case $mode in
dump)
	# shellcheck disable=SC2086 # the options are words
	exec abidw $headers --drop-private-types --no-corpus-path --out-file "$where" "$lib"
	;;
check) ;;
*) echo "usage: check-abidiff.sh check|dump LIB DIR|OUT HEADER_DIR..."; exit 2 ;;
esac
soname=$(readelf -dW "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
baseline=$where/$soname.abi
if [ ! -f "$baseline" ]; then
	echo "$lib: no ABI baseline for $soname in $where; a new SONAME gets one with ./dev abi-baseline"
	exit 1
fi
headers2=$(echo "$headers" | sed 's/--headers-dir /--headers-dir2 /g')
set +e
# shellcheck disable=SC2086
report=$(abidiff --no-added-syms --drop-private-types $headers2 "$baseline" "$lib" 2>&1)
rc=$?
set -e
# abidiff's status: bit 1 error, bit 2 usage, bit 4 ABI change, bit 8 incompatible.
if [ $rc -ne 0 ]; then
	echo "$report"
	if [ $((rc & 3)) -ne 0 ]; then
		echo "$lib: abidiff failed (status $rc)"
	else
		echo "$lib: the ABI of $soname differs from its baseline ($baseline): keep it, or move the SONAME and give it a baseline"
	fi
	exit 1
fi
echo "$lib: ABI of $soname as in $baseline"
