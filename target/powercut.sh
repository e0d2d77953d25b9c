#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The power-cut test of the board: ptzd keeps its presets on the SD card's
# ext4 while QEMU is killed at random moments of a loop of preset saves
# (target/guest/powercut.sh), POWERCUT_CUTS times (default 10), each time
# rebooted on the same card image.  After every cut the image must hold the
# last save whose OK answer left the guest, or the save in flight at the
# cut (its answer had not left yet); never a torn, empty or older file.
# ptzd must start with that file, and e2fsck -fn must find the image clean
# after every cut (on a copy whose journal the host replays) and at the end.
#
# A kill of QEMU models a power cut of a card that writes whole sectors in
# order with no cache of its own: what QEMU had written to the image file
# stays, the rest is lost.  It does not model torn sectors, writes
# reordered or lost inside the card, nor a volatile write cache.
#
# Sourced by dev-test.sh (powercut_run VERSION after the board's run), or
# run alone: target/powercut.sh [VERSION...] (default BOARD_KERNELS).
# Writes build/board/VERSION/powercut.txt and powercut-console-N.log.

POWERCUT_CUTS=${POWERCUT_CUTS:-10}
# Longest a boot may take to reach its cut or its end.
POWERCUT_BOOT_TIMEOUT=${POWERCUT_BOOT_TIMEOUT:-120}

# Hex of a little-endian 16-bit value.
powercut_le16() { printf '%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }

# powercut_views N: the views (hex) of the preset file after saves 0 to
# N-1: save J stores position J / 12 % 1000 + 1 under X's preset J % 12.
# A view is 40 bytes: axes held, reserved, pan, tilt, reserved, name[32];
# the 21 views after the 12 saved (the other presets, home) stay empty.
powercut_views() {
	local n=$1 s j out=""
	for s in 0 1 2 3 4 5 6 7 8 9 10 11; do
		if [ "$n" -gt $s ]; then
			j=$((s + (n - 1 - s) / 12 * 12))
			out+="0100$(powercut_le16 $((j / 12 % 1000 + 1)))$(printf '%072d' 0)"
		else
			out+=$(printf '%080d' 0)
		fi
	done
	printf '%s%01680d' "$out" 0
}

# powercut_saves HEX N...: the N whose saves 0 to N-1 the preset file HEX
# ("none": no file) holds, or nothing when it holds none of them.
powercut_saves() {
	local hex=$1 n
	shift
	for n; do
		if [ "$n" = 0 ]; then
			[ "$hex" = none ] && { echo 0; return; }
			continue
		fi
		# Magic "PTZP", version 2, 2 axes, 33 views, 1320 bytes of views,
		# then the CRC, which ptzd checks when it reads the file.
		[ "${#hex}" = 2672 ] && [ "${hex:0:24}" = 50545a500200022128050000 ] &&
			[ "${hex:24:2640}" = "$(powercut_views "$n")" ] && { echo "$n"; return; }
	done
	return 0
}

# powercut_image_file IMAGE: sets POWERCUT_FILE to the preset file (hex, or
# "none") as the next mount will see it: the journal replayed on a copy,
# which must then check clean; POWERCUT_FSCK to the result of the check.
powercut_image_file() {
	local copy=$BOARD_OUT/powercut-replayed.img
	cp "$1" "$copy"
	e2fsck -E journal_only -y "$copy" >/dev/null 2>&1 || true
	if e2fsck -fn "$copy" >"$BOARD_OUT/powercut-fsck.log" 2>&1; then
		POWERCUT_FSCK=clean
	else
		POWERCUT_FSCK="not clean ($(grep -vE '^(e2fsck|Pass|/dev|[^ ]+: [0-9]+/)' "$BOARD_OUT/powercut-fsck.log" | head -n 3 | tr '\n' ' '))"
	fi
	POWERCUT_FILE=none
	if debugfs -R "stat /presets" "$copy" 2>/dev/null | grep -q '^Inode:'; then
		POWERCUT_FILE=$(debugfs -R "cat /presets" "$copy" 2>/dev/null | od -An -v -tx1 | tr -d ' \n')
	fi
	# A temporary file left shows a cut inside ptzd's write of the file.
	POWERCUT_TMP=$(debugfs -R "stat /presets.tmp" "$copy" 2>/dev/null | sed -n 's/^User:.*Size: *\([0-9]*\).*/\1/p')
	rm -f "$copy"
}

# powercut_boot SEQ FINAL MODE: one boot on the card.  Not final, QEMU is
# killed during one of the next three saves, POWERCUT_TARGET: MODE "timed"
# at a random moment between its request and the time an answer took so
# far, MODE "writes" right after a random one of the card's writes for it
# (as many as the save before took).  QEMU's notes and a line per write of
# the image arrive on one pipe, in order.  Sets POWERCUT_ACK and
# POWERCUT_REQ (last save answered OK, last save asked; SEQ - 1 for none),
# POWERCUT_CUT_AT (where the cut came), POWERCUT_NOTES (what the guest
# reported, one per line), POWERCUT_STATUS (QEMU's) and POWERCUT_FAILED;
# updates POWERCUT_SAVE_US and POWERCUT_SAVE_WRITES from the last save
# answered.
powercut_boot() {
	local seq=$1 final=$2 mode=$3 fifo=$BOARD_OUT/powercut.fifo pid watch line delay
	local t_req="" writes=0 cut_after=0 killed=0 rc
	local log=$BOARD_OUT/powercut-console-$POWERCUT_BOOTS.log deadline=$((SECONDS + POWERCUT_BOOT_TIMEOUT))
	POWERCUT_ACK=$((seq - 1)) POWERCUT_REQ=$((seq - 1)) POWERCUT_CUT_AT=- POWERCUT_NOTES="" POWERCUT_FAILED=""
	POWERCUT_TARGET=$((seq + RANDOM % 3))
	board_qemu powercut "board_seq=$seq" "board_final=$final"
	rm -f "$fifo"
	mkfifo "$fifo"
	exec 8<>"$fifo"
	inotifywait -m -q -e modify --format W "$POWERCUT_IMAGE" >"$fifo" 2>/dev/null &
	watch=$!
	"${BOARD_QEMU[@]}" -drive "if=sd,format=raw,file=$POWERCUT_IMAGE" -serial "file:$log" \
		</dev/null >/dev/null 2>"$fifo" &
	pid=$!
	# The read end is ours alone now: EOF once both writers have gone.
	exec 9<"$fifo" 8>&-
	while :; do
		rc=0
		IFS= read -r -t 1 line <&9 || rc=$?
		if [ $rc = 1 ]; then
			break
		elif [ $rc != 0 ]; then
			# Nothing for a second: QEMU may have ended, or hang.
			if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
				kill -9 "$pid" "$watch" 2>/dev/null || true
			fi
			continue
		fi
		case $line in
		W)
			writes=$((writes + 1))
			if [ $cut_after -gt 0 ] && [ $writes -ge $cut_after ]; then
				kill -9 "$pid" "$watch" 2>/dev/null || true
				POWERCUT_CUT_AT="after write $writes of the save"
				cut_after=0 killed=1
			fi
			;;
		"PC FILE "*) POWERCUT_NOTES+="file ${line#PC FILE }"$'\n' ;;
		"PC PTZD "*) POWERCUT_NOTES+="ptzd ${line#PC PTZD }"$'\n' ;;
		"PC GOTO "*) POWERCUT_NOTES+="goto ${line#PC GOTO }"$'\n' ;;
		"PC FAIL "*) POWERCUT_FAILED+="${line#PC FAIL }; " ;;
		"PC DONE") POWERCUT_NOTES+="done"$'\n' ;;
		"PC ACK "*)
			POWERCUT_ACK=${line#PC ACK }
			if [ $killed = 0 ] && [ "$POWERCUT_ACK" = "$POWERCUT_REQ" ] && [ -n "$t_req" ]; then
				POWERCUT_SAVE_US=$((${EPOCHREALTIME/./} - t_req))
				[ $writes = 0 ] || POWERCUT_SAVE_WRITES=$writes
			fi
			;;
		"PC REQ "*)
			POWERCUT_REQ=${line#PC REQ }
			t_req=${EPOCHREALTIME/./} writes=0
			# A save that wrote less than the one before: cut the next early.
			[ $cut_after = 0 ] || cut_after=1
			[ "$final" = 0 ] && [ $killed = 0 ] && [ "$POWERCUT_REQ" -ge "$POWERCUT_TARGET" ] || continue
			if [ "$mode" = writes ]; then
				cut_after=$((1 + RANDOM % POWERCUT_SAVE_WRITES))
				continue
			fi
			delay=$((RANDOM * POWERCUT_SAVE_US / 32768 / 1000))
			sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
			kill -9 "$pid" "$watch" 2>/dev/null || true
			POWERCUT_CUT_AT="$delay ms after the request"
			killed=1
			;;
		esac
	done
	exec 9<&-
	kill -9 "$pid" "$watch" 2>/dev/null || true
	POWERCUT_STATUS=0
	# Quietly: the shell would report the kills.
	{ wait "$pid" || POWERCUT_STATUS=$?; } 2>/dev/null
	{ wait "$watch" || true; } 2>/dev/null
	rm -f "$fifo"
	POWERCUT_BOOTS=$((POWERCUT_BOOTS + 1))
}

# powercut_check_boot SEQ FILE: the boot found FILE (the host's view of the
# image before it), ptzd read it, and recalls the preset saved last.
powercut_check_boot() {
	local seq=$1 file=$2 want_ptzd="presets read" slot pos
	[ "$seq" = 0 ] && want_ptzd="no preset file yet"
	grep -qx "file $file" <<<"$POWERCUT_NOTES" ||
		POWERCUT_FAILED+="the guest saw another file than the host ($(grep '^file' <<<"$POWERCUT_NOTES")); "
	grep -q "^ptzd .*$want_ptzd" <<<"$POWERCUT_NOTES" ||
		POWERCUT_FAILED+="ptzd did not start with the file: $(grep '^ptzd' <<<"$POWERCUT_NOTES"); "
	if [ "$seq" -gt 0 ]; then
		slot=$(((seq - 1) % 12)) pos=$(((seq - 1) / 12 % 1000 + 1))
		grep -qx "goto $slot $pos" <<<"$POWERCUT_NOTES" ||
			POWERCUT_FAILED+="preset $slot not recalled at $pos: $(grep '^goto' <<<"$POWERCUT_NOTES"); "
	fi
}

# powercut_run VERSION: the test on the prepared board of one kernel.
powercut_run() {
	local version=$1 report=$BOARD_OUT/powercut.txt seq=0 cut file=none found kept=0 flight=0 bad=0 t0=$SECONDS
	POWERCUT_IMAGE=$BOARD_OUT/sd.img POWERCUT_BOOTS=0 POWERCUT_SAVE_US=400000 POWERCUT_SAVE_WRITES=30
	rm -f "$POWERCUT_IMAGE" "$BOARD_OUT"/powercut-console-*.log
	truncate -s 16M "$POWERCUT_IMAGE"
	# Made without root. 4.4 cannot mount huge_file without CONFIG_LBDAF;
	# all of it initialised now, so no lazy writer runs in the guest.
	mkfs.ext4 -q -F -O ^huge_file -E lazy_itable_init=0,lazy_journal_init=0 "$POWERCUT_IMAGE"
	: >"$report"
	for cut in $(seq 1 "$POWERCUT_CUTS") final; do
		# Every other cut comes in the card's writes for a save.
		powercut_boot "$seq" "$([ "$cut" = final ] && echo 1 || echo 0)" \
			"$([ $((POWERCUT_BOOTS % 2)) = 1 ] && echo writes || echo timed)"
		powercut_check_boot "$seq" "$file"
		powercut_image_file "$POWERCUT_IMAGE"
		file=$POWERCUT_FILE
		if [ "$cut" = final ]; then
			grep -qx done <<<"$POWERCUT_NOTES" && [ "$POWERCUT_STATUS" = 0 ] ||
				POWERCUT_FAILED+="the last boot did not end cleanly (status $POWERCUT_STATUS); "
			e2fsck -fn "$POWERCUT_IMAGE" >"$BOARD_OUT/powercut-fsck.log" 2>&1 ||
				POWERCUT_FAILED+="e2fsck -fn of the image: $(tail -n 3 "$BOARD_OUT/powercut-fsck.log" | tr '\n' ' '); "
			echo "POWERCUT last boot: the file of $seq saves read by ptzd$([ "$seq" = 0 ] || echo ", preset $(((seq - 1) % 12)) recalled"), clean unmount, e2fsck -fn clean${POWERCUT_FAILED:+; FAILED: $POWERCUT_FAILED}" >>"$report"
			[ -z "$POWERCUT_FAILED" ] || bad=$((bad + 1))
			break
		fi
		# What the image may hold: the last save answered OK, or the one in
		# flight when the power went.
		found=$(powercut_saves "$file" $((POWERCUT_ACK + 1)) $((POWERCUT_REQ + 1)))
		local outcome
		if [ "$POWERCUT_REQ" -lt "$POWERCUT_TARGET" ]; then
			outcome="the boot ended before save $POWERCUT_TARGET (status $POWERCUT_STATUS)"
			POWERCUT_FAILED+="$outcome; "
			found=""
		elif [ -z "$found" ]; then
			outcome="FOUND NEITHER: ${file:0:40}..."
			POWERCUT_FAILED+="the image holds neither save $POWERCUT_ACK nor save $POWERCUT_REQ; "
		elif [ "$found" = 0 ]; then
			outcome="holds no file, as before its first save"
			kept=$((kept + 1))
		elif [ "$found" = $((POWERCUT_ACK + 1)) ]; then
			outcome="holds save $POWERCUT_ACK, the last answered"
			kept=$((kept + 1))
		else
			outcome="holds save $POWERCUT_REQ, in flight (durable before its answer left)"
			flight=$((flight + 1))
		fi
		[ "$POWERCUT_FSCK" = clean ] || POWERCUT_FAILED+="e2fsck -fn after the cut: $POWERCUT_FSCK; "
		echo "POWERCUT cut $cut: during save $POWERCUT_REQ (answered up to $POWERCUT_ACK), $POWERCUT_CUT_AT; $outcome${POWERCUT_TMP:+, presets.tmp left ($POWERCUT_TMP bytes)}; fsck $POWERCUT_FSCK${POWERCUT_FAILED:+; FAILED: $POWERCUT_FAILED}" >>"$report"
		[ -z "$POWERCUT_FAILED" ] || { bad=$((bad + 1)); [ -n "$found" ] || break; }
		seq=$found
	done
	echo "POWERCUT summary: $POWERCUT_CUTS cuts on Linux $version, $kept kept the last answered save, $flight the save in flight, $bad failed; a save took $((POWERCUT_SAVE_US / 1000)) ms from request to answer; $((SECONDS - t0)) s" >>"$report"
	cat "$report"
	[ "$bad" = 0 ]
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
	set -euo pipefail
	ROOT=$(cd "$(dirname "$0")/.." && pwd)
	cd "$ROOT"
	. target/board.sh
	board_prepare_common
	rc=0
	for version in ${*:-$BOARD_KERNELS}; do
		board_prepare_kernel "$version"
		powercut_run "$version" || rc=1
	done
	exit $rc
fi
