#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Board stage of the test command: builds (or reuses) the kernel, builds the
# rig modules, the motor module and the initramfs, boots the emulated ARM926
# board headless and runs the guest tests there.  Exit 0 only when every
# guest test passed; the report goes to build/board/report.txt.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
. target/board.sh

t0=$SECONDS
board_prepare
t_prep=$((SECONDS - t0))

log=$BOARD_OUT/console.log
report=$BOARD_OUT/report.txt
t1=$SECONDS
set +e
# The guest's own status comes back through the semihosting exit.
board_qemu test
timeout "${BOARD_TIMEOUT:-600}" "${BOARD_QEMU[@]}" -serial stdio </dev/null | tr -d '\r' | tee "$log"
rc=${PIPESTATUS[0]}
set -e
t_boot=$((SECONDS - t1))

{
	echo "board stage: prepare ${t_prep} s (kernel $(basename "$(dirname "$KDIR")"), built in $(cat "$KDIR/../build-seconds") s), guest run ${t_boot} s, qemu status $rc"
	grep -E '^BOARD-(BOOT|TEST|METRIC|SUMMARY)' "$log" | sed 's/^BOARD-//'
} >"$report"
echo
cat "$report"

summary=$(grep -E '^BOARD-SUMMARY' "$log" || true)
if [ "$rc" -ne 0 ] || [ -z "$summary" ] || ! grep -q 'failed 0$' <<<"$summary"; then
	[ "$rc" = 124 ] && echo "board: guest timed out"
	echo "board: FAILED (console log: $log)"
	exit 1
fi
echo "board: all guest tests passed"
