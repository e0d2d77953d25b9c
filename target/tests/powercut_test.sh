#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The power-cut test's verdict on the host: which states of the save loop
# a preset file holds, and that none but the allowed ones pass.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/target/powercut.sh"

# A view holding X at a position (little-endian hex), and an empty one.
view() { printf '0100%s%072d' "$1" 0; }
empty=$(printf '%080d' 0)
views() { for ((i = 0; i < $1; i++)); do printf '%s' "$2"; done; }
header=50545a500200022128050000
# The file ptzd writes after saves 0 to 8 (X's presets 0-8 at 1).
nine=$header$(views 9 "$(view 0100)")$(views 24 "$empty")675e3706
# After saves 0 to 12: preset 0 saved again, at position 2.
thirteen=$header$(view 0200)$(views 11 "$(view 0100)")$(views 21 "$empty")f1364a7d

failed=0
# case NAME WANT HEX CANDIDATE...
case_() {
	local name=$1 want=$2 hex=$3 got
	shift 3
	got=$(powercut_saves "$hex" "$@")
	if [ "$got" = "$want" ]; then echo "ok   $name"; else echo "FAIL $name: '$got', want '$want'"; failed=1; fi
}
case_ "the last answered of nine" 9 "$nine" 9 10
case_ "nine in flight" 9 "$nine" 8 9
case_ "older than the last answered" "" "$nine" 10 11
case_ "no file before the first save" 0 none 0 1
case_ "no file after a save was answered" "" none 1 2
case_ "a later save, preset 0 again" 13 "$thirteen" 13 14
case_ "an empty file" "" "" 9 10
case_ "cut short" "" "${nine:0:100}" 9 10
case_ "another magic" "" "00${nine:2}" 9 10
exit $failed
