#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The board's kernel cache is shared by checkouts with different keys:
# pruning removes only trees unused for days whose lock nobody holds.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TORV_CACHE=$(mktemp -d)
trap 'rm -rf "$TORV_CACHE"' EXIT
JOBS=1
. "$ROOT/target/kernel.sh"
board=$TORV_CACHE/board

# tree NAME DAYS: a built tree last used DAYS ago (the older kernel-KEY
# layout has no use stamp: its build time counts).
tree() {
	mkdir -p "$board/$1/out"
	touch "$board/$1/done"
	case $1 in
	kernel-*) touch -d "$2 days ago" "$board/$1/done" ;;
	*) touch -d "$2 days ago" "$board/$1.used" ;;
	esac
}
tree linux-6.1-used 0
tree linux-4.4-stale 10
tree linux-6.1-locked 10
tree kernel-old-recent 1
tree kernel-old-stale 10
# A build in progress elsewhere: no done marker yet, lock held.
mkdir -p "$board/linux-4.4-building"
touch -d "10 days ago" "$board/linux-4.4-building.used"

exec 8>"$board/linux-6.1-locked.lock" 7>"$board/linux-4.4-building.lock"
flock 8
flock 7
kernel_prune >/dev/null
exec 8>&- 7>&-

failed=0
for t in linux-6.1-used:kept linux-4.4-stale:removed linux-6.1-locked:kept \
	kernel-old-recent:kept kernel-old-stale:removed linux-4.4-building:kept; do
	name=${t%:*} want=${t#*:} got=removed
	[ -d "$board/$name" ] && got=kept
	if [ "$got" = "$want" ]; then echo "ok   $name $got"; else echo "FAIL $name $got, want $want"; failed=1; fi
done
exit $failed
