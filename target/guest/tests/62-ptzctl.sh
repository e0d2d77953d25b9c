# SPDX-License-Identifier: MIT
# ptzd's protocol version 2 through ptzctl, on the real driver: every
# request; joint moves whose runs take the same time on the step timers;
# a continuous move stopped at its time-out after its client was killed;
# a calibration a stop ends between its parts; named presets across a
# SIGKILL of ptzd; version 1 answers as before beside it.
. /tests/lib.sh
[ -f /modules/pantilt.ko ] || { echo "no pantilt.ko in this build"; exit 77; }
command -v ptzctl >/dev/null || { echo "no ptzctl in this build"; exit 77; }
pantilt_fresh

STATE=/tmp/ptzctl-test OUT=/tmp/ptzctl.out LOG=/tmp/ptzd-v2.out
rm -rf $STATE && mkdir -p $STATE
start_ptzd() {
	ptzd --presets $STATE/presets >>$LOG 2>&1 &
	PTZD=$!
	sleep 2
}
# p ARGS: ptzctl, its output into the transcript and into $OUT.
p() {
	echo "\$ ptzctl $*"
	ptzctl "$@" >$OUT 2>&1
	RC=$?
	sed 's/^/  /' $OUT
	return $RC
}
has() { grep -qF "$1" $OUT; }
steps() { pantiltctl "$@" status | sed -n 's/^steps //p'; }
# took AXIS: how long that axis's run took after a move ("after N ms").
took() { sed -n "s/^$1: arrived at .* after \([0-9]*\) ms\$/\1/p" $OUT; }
# run_ns TIMER: the length of the step timer's last run, from its samples.
run_ns() { awk '{ s += $1 } END { print s + 0 }' /sys/kernel/debug/qx_hrtimer/timer$1; }
apart() { echo $(($1 > $2 ? $1 - $2 : $2 - $1)); }

echo "-- start, info and status"
start_ptzd
check "ptzd runs" kill -0 $PTZD
check "info" p info
check "both protocols" has "protocols: 1 2"
check "status" p status
check "pan range in degrees and steps" has "range 0.00..90.00 deg (0..1024 steps), mechanical -9.93..99.93 deg (-113..1137 steps)"
check "tilt range" has "range 0.00..44.90 deg (0..267 steps)"
check "gearing from the driver" has "4096.00 steps a turn"

echo "-- joint moves end together"
# Each from rest; the runs on the two step timers take the same time (the
# model's step, jitter at the last step); ptzd sees both ends at its polls.
joint() {
	local pan=$1 tilt=$2 x y
	check "move to $pan, $tilt" p move --pan "$pan" --tilt "$tilt" --wait
	x=$(run_ns 0) y=$(run_ns 1)
	metric "joint_${pan}_${tilt}_pan_run_us $((x / 1000))"
	metric "joint_${pan}_${tilt}_tilt_run_us $((y / 1000))"
	metric "joint_${pan}_${tilt}_runs_apart_us $(($(apart "$x" "$y") / 1000))"
	check "the runs take the same time within 20 ms" test "$(apart "$x" "$y")" -lt 20000000
	check "ptzd sees both ends within 60 ms" test "$(apart "$(took pan)" "$(took tilt)")" -lt 60
}
joint 45 20
joint 2 44.9
joint 88 1
check "device says 1001" test "$(steps)" = 1001
check "a position outside the range is refused" fails p move --tilt -3
check "with its reason" has "position outside the user range"
check "a relative move in steps" p move --pan -1 --by --steps --wait
check "ends at 1000" has "pan: arrived at 87.89 deg (1000 steps)"

echo "-- a continuous move whose client is killed stops at its time-out"
ptzctl continuous --pan -5 --for 60s >/tmp/continuous.out 2>&1 &
CLIENT=$!
sleep 2
kill -9 $CLIENT
wait $CLIENT 2>/dev/null
check "still running just after" p status
check "moving, continuous" has "moving, continuous"
sleep 4
check "stopped within the 3 s time-out" p status
check "not moving" fails has "moving"
P=$(steps)
sleep 1
check "and stays at $P" test "$(steps)" = "$P"
check "ptzd logged the end" grep -q "continuous move for module .* ended" $LOG
check "a continuous move for a time" p continuous --tilt 10 --for 1s
check "timed out" has "tilt: timed out at"

echo "-- a stop ends a calibration between its parts"
ptzctl calibrate --pan --opposite --wait >/tmp/calibrate.out 2>&1 &
CLIENT=$!
sleep 0.5
check "stop during the run to the stop" p stop --pan
check "answered once the run is over, at the stop" has "pan: at 99.93 deg (1137 steps)"
wait $CLIENT
check "the calibration ended ok" test $? = 0
sed 's/^/  calibrate: /' /tmp/calibrate.out
check "stopped, not at the other end" grep -q "pan: stopped at 99.93 deg (1137 steps)" /tmp/calibrate.out
check "the device agrees" test "$(steps)" = 1137
check "calibrated" p status
check "flag set" has "pan: at 99.93 deg (1137 steps), calibrated"
check "a whole calibration of tilt" p calibrate --tilt --down --opposite --wait
check "ends at the other end" has "tilt: arrived at 44.90 deg (267 steps)"

echo "-- presets with names, home, a patrol"
check "back into the range" p move --pan 30 --tilt 10 --wait
check "save 3" p preset save 3 --name door
check "saved with its name" has 'saved 3 "door" pan 29.97 deg (341 steps) tilt 9.92 deg (59 steps)'
check "move" p move --pan 60 --tilt 30 --wait
check "save 5, a UTF-8 name" p preset save 5 --name "étage"
check "save home" p preset save home --name "home base"
check "list" p preset list
check "lists 3" has '3 "door" pan 29.97 deg (341 steps)'
check "lists home" has 'home "home base"'
check "a patrol" p patrol start 3:200ms 5:200ms --rounds 1 --wait
check "reaches 3" has "patrol: at preset 3 (entry 1, round 1)"
check "reaches 5" has "patrol: at preset 5 (entry 2, round 1)"
check "ends ok" has "patrol ended: ok"
ptzctl patrol start 3:1s 5:1s >/dev/null 2>&1
sleep 1
check "an endless patrol runs" p status
check "patrol shown" has "patrol: at entry"
check "patrol stop" p patrol stop
check "no patrol" p status
check "none" has "patrol: none"
if [ -x /usr/musl/bin/ptzctl ]; then
	echo "\$ (musl) ptzctl patrol start 5:100ms 3:100ms --rounds 1 --wait"
	LD_LIBRARY_PATH=/usr/musl/lib /usr/musl/bin/ptzctl patrol start 5:100ms 3:100ms --rounds 1 --wait >$OUT 2>&1
	check "the musl build's ptzctl patrols" has "patrol ended: ok"
fi

echo "-- the presets survive SIGKILL"
kill -9 $PTZD
wait $PTZD 2>/dev/null
start_ptzd
check "restarted, presets read" grep -q "presets read" $LOG
check "list after the restart" p preset list
check "door kept" has '3 "door" pan 29.97 deg (341 steps) tilt 9.92 deg (59 steps)'
check "étage kept" has '5 "étage"'
check "go to 3" p preset goto 3 --wait
check "at 3" has "pan: arrived at 29.97 deg (341 steps)"
check "the device agrees" test "$(steps)" = 341
check "home" p home --wait
check "at home" has "pan: arrived at 60.03 deg (683 steps)"
check "delete 5" p preset delete 5
check "deleted" has 'deleted 5 "étage"'
check "gone" fails p preset goto 5

echo "-- version 1 beside it, answered as before"
V1=/tmp/ptzd-v1.status
dms listen --as 7001 --timeout 60000 4610 >$V1 2>&1 &
LISTEN=$!
sleep 2
# status of X, token 0x0201, answered to 7001: at 683, no flags.
dms send --as 7002 --wait 300 4606 hex:01000102591b0000 >/dev/null
sleep 1
check "v1 status answer" grep -q "hex 01000102fe110000ab02000000000000" $V1
# go-to of view preset 3 on Y (tilt 59), token 0x0302: answered, then ended.
dms send --as 7002 --wait 300 4604 hex:01010203591b000003000000 >/dev/null
sleep 3
check "v1 go-to of a version 2 preset answered" grep -q "hex 01010203fc110000" $V1
check "and ended at 59" grep -q "hex 01010203000000003b00" $V1
check "where it ended" test "$(steps -y)" = 59
# A version 1 move of X to 341, token 0x0401, ends a patrol.
ptzctl patrol start 3:1s 5:1s >/dev/null 2>&1
sleep 1
dms send --as 7002 --wait 300 4601 hex:01000104591b00000000000055010000 >/dev/null
sleep 2
check "a version 1 move answered" grep -q "hex 01000104f9110000" $V1
check "and it ended the patrol" p status
check "no patrol" has "patrol: none"
kill $LISTEN 2>/dev/null
wait $LISTEN 2>/dev/null

kill -TERM $PTZD
wait $PTZD
check "SIGTERM: exit 143" test $? = 143
echo "ptzd output:"
sed 's/^/  /' $LOG
finish
