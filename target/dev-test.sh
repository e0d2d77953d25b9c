#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Board stage of the test command: for every board kernel (BOARD_KERNELS,
# default "4.4 6.1") builds (or reuses) the kernel, builds the rig modules,
# the motor module and the initramfs, boots the emulated ARM926 board
# headless and runs the guest tests there, then the power-cut test
# (target/powercut.sh, POWERCUT_CUTS cuts).  Each kernel's report goes to
# build/board/VERSION/report.txt; the stage passes only when every guest
# test passed on every kernel.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
. target/board.sh
. target/powercut.sh

# board_run VERSION: boots the prepared board of one kernel and writes its report.
board_run() {
	local version=$1 log=$BOARD_OUT/console.log report=$BOARD_OUT/report.txt rc t1=$SECONDS
	set +e
	# The guest's own status comes back through the semihosting exit.
	board_qemu test
	echo "== board: Linux $version: guest tests (console in ${log#"$ROOT"/})"
	timeout "${BOARD_TIMEOUT:-600}" "${BOARD_QEMU[@]}" -serial stdio </dev/null | tr -d '\r' >"$log"
	rc=${PIPESTATUS[0]}
	set -e
	{
		echo "Linux $version board: prepare ${t_prep} s (kernel $(basename "$KTREE"), built in $(cat "$KTREE/build-seconds") s), guest run $((SECONDS - t1)) s, qemu status $rc"
		grep -E '^BOARD-(BOOT|TEST|METRIC|SUMMARY)' "$log" | sed 's/^BOARD-//'
	} >"$report"
	local summary
	summary=$(grep -E '^BOARD-SUMMARY' "$log" || true)
	[ "$rc" = 124 ] && echo "board: Linux $version guest timed out" >>"$report"
	if [ "$rc" -eq 0 ] && [ -n "$summary" ] && grep -q 'failed 0$' <<<"$summary"; then
		echo "== board: Linux $version: ${summary#BOARD-SUMMARY } ($((SECONDS - t1)) s)"
		return 0
	fi
	echo "== board: Linux $version: FAILED (${summary:-no summary}, qemu status $rc)"
	return 1
}

t0=$SECONDS
board_prepare_common
t_common=$((SECONDS - t0))
failed=""
reports=()
for version in ${BOARD_KERNELS}; do
	t0=$SECONDS
	if ! board_prepare_kernel "$version"; then
		failed="$failed $version"
		continue
	fi
	t_prep=$((SECONDS - t0))
	board_run "$version" || failed="$failed $version"
	echo "== board: Linux $version, power cuts"
	powercut_run "$version" >/dev/null || failed="$failed $version(power cuts)"
	cat "$BOARD_OUT/powercut.txt" >>"$BOARD_OUT/report.txt"
	reports+=("$BOARD_OUT/report.txt")
done

echo
echo "board: shared preparation ${t_common} s"
[ ${#reports[@]} -eq 0 ] || cat "${reports[@]}"
if [ -n "$failed" ]; then
	for version in $failed; do
		log=$BOARD_COMMON/$version/console.log
		[ -f "$log" ] || continue
		echo "board: the end of Linux $version's console (${log#"$ROOT"/}):"
		tail -n 15 "$log"
	done
	echo "board: FAILED on Linux$failed (console logs: build/board/VERSION/console.log)"
	exit 1
fi
echo "board: all guest tests passed on Linux $BOARD_KERNELS"
