# SPDX-License-Identifier: MIT
# ptzd end to end: requests sent with dms, answers and announcements heard
# with dms listen, positions read back from the device and the GPIO lines,
# presets kept across a SIGKILL, records at the log collector.
. /tests/lib.sh
[ -f /modules/pantilt.ko ] || { echo "no pantilt.ko in this build"; exit 77; }
command -v ptzd >/dev/null || { echo "no ptzd in this build"; exit 77; }
pantilt_fresh

PTZD_ID=4600 LISTENER=7001 SENDER=7002
STATE=/tmp/ptzd STATUS=/tmp/ptzd-status.out LOGD=/tmp/ptzd-logd.out
rm -rf $STATE && mkdir -p $STATE

# Little-endian hex of a 16-bit value.
le16() { printf '%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
# hdr AXIS TOKEN: request header, answers to the listener (module 7001).
hdr() { printf '01%02x%s591b0000' "$1" "$(le16 "$2")"; }
# send MID HEX: one request from module 7002.
send() { dms send --as $SENDER --wait 300 "$1" "hex:$2" >/dev/null; }
# Status lines: "01 axis token request result" as hex, then position.
answer() { printf '01%02x%s%s%s' "$1" "$(le16 "$2")" "$(le16 "$3")" "$(le16 "$4")"; }
# ended AXIS TOKEN: the start of the announced end of a motion, any result.
ended() { printf '01%02x%s0000' "$1" "$(le16 "$2")"; }
# await PREFIX [SECONDS]: the last status line whose payload starts so.
await() {
	local i=0 line
	while [ $i -lt $((${2:-10} * 5)) ]; do
		line=$(grep "hex $1" $STATUS | tail -n 1)
		[ -n "$line" ] && { echo "$line"; return 0; }
		sleep 0.2
		i=$((i + 1))
	done
	echo "no status line starting $1"
	return 1
}
# position LINE: the signed position field of a status line.
position() {
	local hex=${1##*hex } v
	v=$((0x$(echo "$hex" | cut -c19-20)$(echo "$hex" | cut -c17-18)))
	[ $v -ge 32768 ] && v=$((v - 65536))
	echo $v
}
steps() { pantiltctl "$@" status | sed -n 's/^steps //p'; }
start_ptzd() {
	ptzd --id $PTZD_ID --presets $STATE/presets >>/tmp/ptzd.out 2>&1 &
	PTZD=$!
	sleep 2
}

MOVE=4601 STOP=4602 CALIBRATE=4603 GOTO=4604 SAVE=4605 GET=4606
OK=0 E_AXIS=65533 E_PRESET=65531 E_EMPTY=65530 E_DEVICE=65529 E_BUSY=65528
E_SUPERSEDED=65526 E_RANGE=65525
# field LINE FIRST LAST: hex characters FIRST..LAST of a status line's payload.
field() { echo "${1##*hex }" | cut -c"$2-$3"; }
# The detail (errno) and the flags of a status line.
detail() { echo $((0x$(field "$1" 27 28)$(field "$1" 25 26))); }
flags() { echo $((0x$(field "$1" 21 22))); }
# to_ptzd AS MID HEX: one request straight to ptzd from module AS, in the
# background (the caller waits for the answers).
to_ptzd() { dms send --as "$1" --to $PTZD_ID "$2" "hex:$3" >/dev/null 2>&1 & }

echo "-- start"
dms logd --timeout 300000 >$LOGD 2>&1 &
LOGD_PID=$!
dms listen --as $LISTENER --timeout 300000 4610 >$STATUS 2>&1 &
LISTEN_PID=$!
sleep 2
start_ptzd
check "ptzd runs" kill -0 $PTZD
expect "start-up record at the collector" "started as module 4600" cat $LOGD
expect "first start: no preset file" "no preset file yet" cat $LOGD

echo "-- status and a move"
send $GET "$(hdr 0 1)"
line=$(await "$(answer 0 1 $GET $OK)")
check "status answer: at 0" test "$(position "$line")" = 0
send $MOVE "$(hdr 0 2)00000000$(le16 500)0000"
check "move to 500 answered" await "$(answer 0 2 $MOVE $OK)"
line=$(await "$(answer 0 2 0 $OK)" 20)
check "end of the move announced at 500" test "$(position "$line")" = 500
check "device says 500" test "$(steps)" = 500
expect "X lines idle after the move" "0000" gpio_levels 504

echo "-- a slow move by 13, its last coil pattern"
# While a driver holds the lines they show in debugfs only; the last pattern
# before the lines go idle is the phase of the final position (513 & 7 = 1).
# The last pattern stands for one step period only: the sampler uses shell
# built-ins alone (no process per sample), so a busy host cannot miss it.
# Sets PATTERN to the levels of X's four lines.
x_pattern() {
	local l w v
	PATTERN=""
	while read -r l; do
		case $l in *gpio-50[4-7]" "*) ;; *) continue ;; esac
		v=""
		for w in $l; do
			case $w in hi) v=1 ;; lo) v=0 ;; esac
		done
		PATTERN=$PATTERN$v
	done </sys/kernel/debug/gpio
}
sample_lines() {
	local last=""
	while [ -e /tmp/sampling ]; do
		x_pattern
		[ ${#PATTERN} = 4 ] && [ "$PATTERN" != 0000 ] && last=$PATTERN
	done
	echo "$last" >/tmp/last_pattern
}
touch /tmp/sampling
sample_lines &
SAMPLER=$!
send $MOVE "$(hdr 0 3)0100$(le16 10)$(le16 13)0000"
line=$(await "$(answer 0 3 0 $OK)" 30)
rm /tmp/sampling
wait $SAMPLER
check "slow move announced at 513" test "$(position "$line")" = 513
check "device says 513" test "$(steps)" = 513
expect "last coil pattern is phase 1" "1100" cat /tmp/last_pattern

echo "-- stop mid-move"
send $MOVE "$(hdr 0 4)0000$(le16 100)$(le16 0)0000"
sleep 1
send $STOP "$(hdr 0 5)"
check "stop answered" await "$(answer 0 5 $STOP $OK)" 10
line=$(await "$(answer 0 4 0 $OK)" 10)
P=$(position "$line")
check "stopped between the ends ($P)" test "$P" -gt 0 -a "$P" -lt 513
check "device agrees" test "$(steps)" = "$P"
expect "not moving" "is_rotating 0" pantiltctl status

echo "-- bad requests: answered, logged, nothing moves"
before=$(pantiltctl status)
# Too short to name a module to answer, or of another version: the answer
# goes to the sender, which has left; the collector has the record.
send $STOP "010005"
send $MOVE "02000600591b0000000000000100"
send $MOVE "$(hdr 2 7)00000000$(le16 100)0000"
check "unknown axis" await "$(answer 2 7 $MOVE $E_AXIS)"
send $GOTO "$(hdr 0 8)0c000000"
check "preset 12 out of range" await "$(answer 0 8 $GOTO $E_PRESET)"
send $GOTO "$(hdr 0 9)07000000"
check "preset 7 not set" await "$(answer 0 9 $GOTO $E_EMPTY)"
check "nothing moved" test "$before" = "$(pantiltctl status)"
check "ptzd still runs" kill -0 $PTZD
expect "short payload at the collector" "refused stop from module 7002 (3 bytes): wrong payload length" cat $LOGD
expect "wrong version at the collector" "refused move from module 7002 (14 bytes): wrong version" cat $LOGD
expect "empty preset at the collector" "x: preset go-to for module 7001: preset not set" cat $LOGD

echo "-- calibration of Y"
send $CALIBRATE "$(hdr 1 10)00010000"
check "calibration answered" await "$(answer 1 10 $CALIBRATE $OK)"
line=$(await "$(answer 1 10 0 $OK)0b0104" 30)
check "calibration announced at the upper end, calibrated" test "$(position "$line")" = 267
check "Y at the upper end" test "$(steps -y)" = 267

echo "-- a preset survives SIGKILL"
send $SAVE "$(hdr 0 11)03000000"
line=$(await "$(answer 0 11 $SAVE $OK)")
check "preset 3 saved at $P" test "$(position "$line")" = "$P"
check "preset file written" test -s $STATE/presets
# At rest: the process's resident size and its heap mapping.
metric "ptzd_vmrss_kb $(awk '/^VmRSS/ { print $2 }' /proc/$PTZD/status)"
heap=$(awk '/\[heap\]/ { split($1, r, "-"); print r[1], r[2] }' /proc/$PTZD/maps)
set -- $heap
[ -n "$heap" ] && metric "ptzd_heap_mapping_bytes $((0x$2 - 0x$1))"
[ -r /proc/$PTZD/smaps ] &&
	metric "ptzd_heap_rss_kb $(awk '/\[heap\]/ { h = 1; next } h && /^Rss/ { print $2; exit }' /proc/$PTZD/smaps)"
kill -9 $PTZD
wait $PTZD 2>/dev/null
start_ptzd
expect "restart reads the presets" "presets read" cat $LOGD
send $MOVE "$(hdr 0 12)00000000$(le16 0)0000"
check "back at 0" await "$(answer 0 12 0 $OK)0000" 20
send $GOTO "$(hdr 0 13)03000000"
line=$(await "$(answer 0 13 0 $OK)" 20)
check "preset 3 recalled at $P" test "$(position "$line")" = "$P"
check "device says $P" test "$(steps)" = "$P"

echo "-- a torn preset file is refused"
kill -TERM $PTZD
wait $PTZD
check "SIGTERM: exit 143" test $? = 143
expect "stop logged" "stopping on signal 15" cat /tmp/ptzd.out
head -c 50 $STATE/presets >$STATE/torn && mv $STATE/torn $STATE/presets
start_ptzd
expect "torn file refused" "cut short or damaged; starting with no presets" cat $LOGD
send $GOTO "$(hdr 0 14)03000000"
check "and no presets" await "$(answer 0 14 $GOTO $E_EMPTY)"
kill -INT $PTZD
wait $PTZD
check "SIGINT: exit 130" test $? = 130

echo "-- its log reader gone, then stdin and stdout closed"
# The reader takes the first line and leaves; the next line finds no reader.
mkfifo /tmp/ptzd.fifo
head -n 1 /tmp/ptzd.fifo >/dev/null &
ptzd --id $PTZD_ID --presets $STATE/presets >/tmp/ptzd.fifo 2>>/tmp/ptzd.out &
PTZD=$!
sleep 2
send $GET "$(hdr 0 15)"
check "answers after its log reader left" await "$(answer 0 15 $GET $OK)"
send $GET "$(hdr 0 16)"
check "and answers again" await "$(answer 0 16 $GET $OK)"
check "still runs" kill -0 $PTZD
kill -TERM $PTZD
wait $PTZD
check "SIGTERM: exit 143" test $? = 143
ptzd --id $PTZD_ID --presets $STATE/presets <&- >&- 2>>/tmp/ptzd.out &
PTZD=$!
sleep 2
send $MOVE "$(hdr 0 17)00000000$(le16 20)0000"
check "with stdin and stdout closed: a move" await "$(answer 0 17 0 $OK)1400" 20
kill -TERM $PTZD
wait $PTZD
check "SIGTERM: exit 143" test $? = 143

start_ptzd

echo "-- a line held elsewhere: the run fails and is never reported done"
# Exported through sysfs, the line belongs to someone else: the driver takes
# the command, then cannot start the run.
held_run() {
	local what=$1 axis=$2 gpio=$3 mid=$4 token=$5 body=$6 before line
	before=$(steps -$axis)
	echo "$gpio" >/sys/class/gpio/export
	send "$mid" "$(hdr "$([ "$axis" = x ] && echo 0 || echo 1)" "$token")$body"
	sleep 3
	echo "$gpio" >/sys/class/gpio/unexport
	line=$(grep -E "hex 01..$(le16 "$token")($(le16 "$mid")|0000)$(le16 $E_DEVICE)" $STATUS | tail -n 1)
	check "$what: failed with EBUSY" test -n "$line" -a "$(detail "$line")" = 16
	check "$what: never ended ok" fails grep -q "hex 01..$(le16 "$token")0000$(le16 $OK)" $STATUS
	check "$what: did not move" test "$(steps -$axis)" = "$before"
	for line in $(grep "hex 01..$(le16 "$token")" $STATUS | sed 's/.*hex //'); do
		check "$what: not calibrated" test $(($(flags "hex $line") & 4)) = 0
	done
}
held_run "move of X" x 504 $MOVE 30 "00000000$(le16 700)0000"
held_run "calibration of Y" y 508 $CALIBRATE 31 "00010000"

echo "-- a save where no go-to reaches is refused"
send $CALIBRATE "$(hdr 0 32)00010000"
line=$(await "$(answer 0 32 0 $OK)" 30)
check "X calibrated at its upper stop" test "$(position "$line")" = 1137
send $SAVE "$(hdr 0 33)04000000"
line=$(await "$(answer 0 33 $SAVE $E_RANGE)")
check "save at 1137 refused: outside the user range" test "$(position "$line")" = 1137

echo "-- ten moves 50 ms apart: each ends once"
for i in 0 1 2 3 4 5 6 7 8 9; do
	to_ptzd $((7100 + i)) $MOVE "$(hdr 0 $((40 + i)))00000000$(le16 $((i % 2 ? 100 : 900)))0000"
	sleep 0.05
done
for i in 0 1 2 3 4 5 6 7 8 9; do
	await "$(ended 0 $((40 + i)))" 30 >/dev/null
	check "move $i announced once" test "$(grep -c "hex $(ended 0 $((40 + i)))" $STATUS)" = 1
done
ends=$(grep -cE "hex 01..(2800|2900|2a00|2b00|2c00|2d00|2e00|2f00|3000|3100)0000($(le16 $OK)|$(le16 $E_SUPERSEDED))" $STATUS)
check "each ended or was superseded ($ends of 10)" test "$ends" = 10

echo "-- a stop among a flood of status requests"
send $MOVE "$(hdr 0 60)00000000$(le16 0)0000"
i=0
while [ $i -lt 30 ]; do
	i=$((i + 1))
	to_ptzd $((7200 + i)) $GET "$(hdr 0 $((100 + i)))"
done
sleep 0.3
send $STOP "$(hdr 0 61)"
check "the stop answered ok" await "$(answer 0 61 $STOP $OK)" 20
check "the move ended" await "$(answer 0 60 0 $OK)" 20
check "the stop never refused" fails grep -q "hex $(answer 0 61 $STOP $E_BUSY)" $STATUS

echo "-- a listener killed without leaving costs one failed send"
dms listen --as 7003 --timeout 300000 4610 >/dev/null 2>&1 &
DEAD=$!
sleep 2
kill -9 $DEAD
wait $DEAD 2>/dev/null
failed() { grep -c "msg mid(4610) mlen(16) send failed" /tmp/ptzd.out; }
before=$(failed)
for t in 62 63 64; do
	send $MOVE "$(hdr 0 $t)00000000$(le16 $((t * 4)))0000"
	await "$(answer 0 $t 0 $OK)" 20 >/dev/null
done
check "three ends, at most one failed send" test $(($(failed) - before)) -le 1

echo "-- a burst of saves: every one answered once on disk"
for p in 0 1 2 3 4 5 6 7 8 9 10 11; do
	to_ptzd $((7300 + p)) $SAVE "$(hdr 0 $((80 + p)))$(printf %02x $p)000000"
done
for p in 0 1 2 3 4 5 6 7 8 9 10 11; do
	check "save $p answered ok" await "$(answer 0 $((80 + p)) $SAVE $OK)" 30
done
kill -TERM $PTZD
wait $PTZD
start_ptzd
send $MOVE "$(hdr 0 94)00000000$(le16 0)0000"
await "$(answer 0 94 0 $OK)" 20 >/dev/null
send $GOTO "$(hdr 0 95)0b000000"
check "preset 11 recalled after a restart" await "$(answer 0 95 0 $OK)$(le16 256)" 20
kill -TERM $PTZD
wait $PTZD

kill $LISTEN_PID $LOGD_PID 2>/dev/null
wait
echo "ptzd output:"
sed 's/^/  /' /tmp/ptzd.out
finish
