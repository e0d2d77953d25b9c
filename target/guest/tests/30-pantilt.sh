# SPDX-License-Identifier: MIT
# pantilt.ko on the board's PL061 GPIO lines: load failures, both devices with
# major 151, the ioctls, moves, limits, stop, calibration, line levels.
. /tests/lib.sh
[ -f /modules/pantilt.ko ] || { echo "no pantilt.ko in this build"; exit 77; }
modload qx_hrtimer
X=/dev/x-motor Y=/dev/y-motor
XP=$PANTILT_X YP=$PANTILT_Y
no_devices() { [ ! -e $X ] && [ ! -e $Y ] && [ ! -e /sys/class/x-motor ] && [ ! -e /sys/class/y-motor ]; }
act() { motor_check action "$@"; }
WAIT=1 PHY=2 NO_CLAMP=4

echo "-- load failures"
klog_mark
check "defaults do not load" fails insmod /modules/pantilt.ko
klog "default model message" "match failed"
klog "default init message" "motor 0 init failed"
check "the failing init ran once" test "$(klog_since | grep -c 'motor 0 init failed')" = 1
check "an unknown Y model fails the load" fails insmod /modules/pantilt.ko $XP $YP CONFIG_Y_MOTOR_MODEL=24byj48_64
check "and leaves no X device" no_devices
check "a start angle below the mechanical start fails the load" \
	fails insmod /modules/pantilt.ko $XP CONFIG_Y_MOTOR_SUPPORT=0 CONFIG_X_MOTOR_START_ANGLE=-11
klog "angle message" "motor angle error: phy start:-10 phy end:100 usr start:-11 usr end:90"
check "no axis: loads" insmod /modules/pantilt.ko CONFIG_X_MOTOR_SUPPORT=0 CONFIG_Y_MOTOR_SUPPORT=0
check "no axis: no devices" no_devices
rmmod pantilt
check "only Y: loads" insmod /modules/pantilt.ko CONFIG_X_MOTOR_SUPPORT=0 $YP
expect "only Y: y-motor is 151:1" "97:1" stat -c '%t:%T' $Y
check "only Y: no x-motor" test ! -e $X
rmmod pantilt
# Line numbers: 0 to 511 exist, the board's chips hold 480 to 511 (Y uses
# 511 below); a number no chip can have fails the load, one on no chip
# skips its axis, and a load with no axis left fails.
expect "GPIO 600: the load fails" "Invalid argument" insmod /modules/pantilt.ko $XP $YP CONFIG_X_MOTOR_GPIO_B=600
klog "its message" "invalid motor gpio 600"
expect "GPIO -1: the load fails" "Invalid argument" insmod /modules/pantilt.ko $XP $YP CONFIG_Y_MOTOR_GPIO_D=-1
klog "its message" "invalid motor gpio -1"
check "and leaves no devices" no_devices
check "GPIO 0, on no chip: loads without X" insmod /modules/pantilt.ko $XP $YP CONFIG_X_MOTOR_GPIO_A=0
klog "its message" "x-motor line x_A (gpio 0) is on no GPIO chip: refused"
check "only y-motor" sh -c "[ ! -e $X ] && [ -e $Y ]"
rmmod pantilt
expect "GPIO 0 and no Y: the load fails" "No such device" \
	insmod /modules/pantilt.ko $XP CONFIG_Y_MOTOR_SUPPORT=0 CONFIG_X_MOTOR_GPIO_A=0
klog "no axis left" "no motor axis could be set up"
check "and leaves no devices" no_devices
insmod /modules/rig_hog.ko major=151
klog_mark
expect "major 151 taken: the load fails" "No such device" insmod /modules/pantilt.ko $XP $YP
klog "major message" "can't get major 151 for gpio motor"
klog "no axis left" "no motor axis could be set up"
check "major 151 taken: no devices" no_devices
rmmod rig_hog
insmod /modules/rig_hog.ko timer=0
check "X's step timer taken: loads" insmod /modules/pantilt.ko $XP $YP
klog "hardware message" "failed to init motor hw"
check "only y-motor" sh -c "[ ! -e $X ] && [ -e $Y ]"
rmmod pantilt
rmmod rig_hog
klog_mark
insmod /modules/rig_hog.ko class_name=y-motor
check "class y-motor taken: loads" insmod /modules/pantilt.ko $XP $YP
klog "class message" "failed in creating class."
duplicate_name_warning "class y-motor taken" /class/y-motor
check "only x-motor" sh -c "[ -e $X ] && [ ! -e $Y ]"
rmmod pantilt
rmmod rig_hog

echo "-- both axes (every skipped axis above gave its resources back)"
klog_mark
check "loads with both axes" insmod /modules/pantilt.ko $XP $YP
klog "X registered" "Registered character driver x-motor"
klog "Y registered" "Registered character driver y-motor"
expect "x-motor is 151:0" "97:0" stat -c '%t:%T' $X
expect "y-motor is 151:1" "97:1" stat -c '%t:%T' $Y
expect "X lines idle low" "0000" gpio_levels 504
expect "Y lines idle high (inverted)" "1111" gpio_levels 508
expect "X info" "angle_range=90 max_speed=900 max_steps=1024 phy_min_steps=-113 phy_max_steps=1137 step0_angle=0 forward_direction=1 reserved_zero=1" motor_check info $X
expect "Y info" "angle_range=45 max_speed=300 max_steps=267 phy_min_steps=0 phy_max_steps=267" motor_check info $Y
expect "X status at load" "steps=0 speed=900 is_rotating=0 is_calibrating=0 direction=1 run_error=0 reserved_zero=1" motor_check status $X
expect "read-write open refused" "err=EACCES" motor_check open $X rw
expect "write-only open" "ok" motor_check open $X wo
expect "command number 5" "err=ENOTTY" motor_check raw $X 0000de05
expect "command type 0xdf" "err=ENOTTY" motor_check raw $X 0000df00
expect "record size 8" "err=ENOTTY" motor_check raw $X 8008de00
klog "messages of bad commands" "unsupported gpio motors cmd"
expect "null action record" "err=EFAULT" motor_check null $X
expect "unknown action type" "err=EINVAL" act $X 9 0 0 0

echo "-- moves"
expect "absolute move to 500" "ok" act $X 1 $WAIT 0 500
expect "at 500, stopped" "steps=500 speed=0 is_rotating=0" motor_check status $X
expect "X lines idle after the move" "0000" gpio_levels 504
expect "relative move -200" "ok" act $X 2 $WAIT 450 -200
expect "at 300, direction -1" "steps=300 speed=450 is_rotating=0 is_calibrating=0 direction=-1" motor_check status $X
expect "a move of no distance" "ok" act $X 2 $WAIT 0 0
expect "has no direction" "steps=300 speed=0 is_rotating=0 is_calibrating=0 direction=0" motor_check status $X
expect "absolute move past the upper bound" "err=EINVAL" act $X 1 $WAIT 0 1025
klog "its message" "abs mv steps_pos:1025 invalid"
expect "absolute move to the upper bound" "ok" act $X 1 $WAIT 0 1024
expect "limits 100..200" "ok" motor_check limits $X 100 200
act $X 1 $WAIT 0 150 >/dev/null
act $X 2 $WAIT 0 500 >/dev/null
expect "relative +500 clamped to 200" "steps=200" motor_check status $X
act $X 2 $((WAIT | NO_CLAMP)) 0 500 >/dev/null
expect "unclamped relative +500 to 700" "steps=700" motor_check status $X
expect "inverted limits refused" "err=EINVAL" motor_check limits $X 300 100
expect "equal limits restore 0..1024" "ok" motor_check limits $X 300 300
act $X 0 $WAIT 0 1 >/dev/null
expect "run up to 1024" "steps=1024" motor_check status $X
act $X 0 $((WAIT | PHY)) 0 0 >/dev/null
expect "run down to the mechanical end" "steps=-113" motor_check status $X

echo "-- cruise at 1000 Hz, over the whole mechanical range"
act $X 1 $((WAIT | PHY)) 0 -113 >/dev/null
expect "move -113 -> 1137 at full speed" "ok" act $X 1 $((WAIT | PHY)) 0 1137
check "step timer jitter" jitter_report 0 pantilt_x_cruise

echo "-- stop"
expect "slow move without waiting" "ok" act $X 1 0 100 0
sleep 1
expect "moving" "is_rotating=1" motor_check status $X
expect "stop" "ok" act $X 3 0 0 0
expect "stopped" "ok" motor_check wait $X
check "stopped between the ends" sh -c "motor_check status $X | grep -Eq 'steps=([1-9][0-9]{0,2}|10[01][0-9]|102[0-3]) '"

echo "-- calibration"
expect "direction 0 refused" "err=EINVAL" act $X 5 $WAIT 0 0
expect "calibrate and stay (up)" "ok" act $X 5 $WAIT 0 1
expect "at the upper mechanical end" "steps=1137 " motor_check status $X
expect "calibrate to the opposite end without waiting" "ok" act $X 4 0 0 1
expect "busy while calibrating" "err=EBUSY" act $X 1 0 0 10
expect "stop refused while calibrating" "err=EBUSY" act $X 3 0 0 0
expect "calibration over" "ok" motor_check wait $X
expect "at the lower mechanical end" "steps=-113 speed=900 is_rotating=0 is_calibrating=0" motor_check status $X
expect "X lines idle after calibration" "0000" gpio_levels 504

echo "-- a line held through sysfs"
echo 504 >/sys/class/gpio/export
echo high >/sys/class/gpio/gpio504/direction
expect "a waiting move fails" "err=EBUSY" act $X 2 $WAIT 0 10
klog "request message" "x-motor failed to request motor gpios errno -16"
expect "a move without waiting returns" "ok" act $X 2 0 0 10
expect "and does not run" "ok" motor_check wait $X
expect "the status says why" "steps=-113 " motor_check status $X
expect "with the error" "run_error=-16 " motor_check status $X
expect "a waiting calibration fails" "err=EBUSY" act $X 5 $WAIT 0 1
expect "and keeps the position" "steps=-113 speed=900 is_rotating=0 is_calibrating=0" motor_check status $X
expect "pantiltctl names the held line" "a line of the axis is held elsewhere" pantiltctl move --by 10 --wait
expect "pantiltctl status shows why" "run_error -16 (a line of the axis is held elsewhere" pantiltctl status
check "open and close leave the held line high" test "$(cat /sys/class/gpio/gpio504/value)" = 1
echo 504 >/sys/class/gpio/unexport
expect "moves again once the line is free" "ok" act $X 2 $((WAIT | NO_CLAMP)) 0 10
expect "from where it was" "steps=-103 " motor_check status $X
expect "error cleared" "run_error=0 " motor_check status $X

echo "-- pantiltctl move --wait interrupted"
# timeout sends the signal to pantiltctl in the foreground, where SIGINT is
# not ignored as in a background job, 2 s into a 5 s move: the stop comes
# down the ramp, then the tool exits.
steps_x() { motor_check status $X | sed -n 's/^steps=\(-*[0-9]*\) .*/\1/p'; }
for sig in INT TERM; do
	by=5000 want=130
	[ $sig = TERM ] && by=-5000 want=143
	from=$(steps_x)
	timeout -s $sig 2 pantiltctl move --by $by --no-clamp --wait 2>/tmp/ctl.err
	rc=$?
	check "SIG$sig: exit $want ($rc)" test $rc = $want
	expect "SIG$sig: stopped" "interrupted: stopped at step" cat /tmp/ctl.err
	expect "SIG$sig: not moving" "is_rotating=0" motor_check status $X
	moved=$(($(steps_x) - from))
	[ $sig = TERM ] && moved=$((-moved))
	check "SIG$sig: stopped short of $by ($moved)" test $moved -gt 0 -a $moved -lt 5000
	# The last steps came down the ramp: below the cruise's 990 Hz.
	check "SIG$sig: decelerated" awk '$2 > 0 { last = $2 } END { exit !(last > 0 && last < 900) }' \
		/sys/kernel/debug/qx_hrtimer/timer0
done
act $X 1 $((WAIT | PHY)) 0 -103 >/dev/null

echo "-- Y: inverted lines, no ramp"
expect "Y absolute move to 100" "ok" act $Y 1 $WAIT 0 100
expect "Y at 100" "steps=100 " motor_check status $Y
expect "Y lines idle high" "1111" gpio_levels 508
expect "Y 1100 steps past its range" "ok" act $Y 2 $((WAIT | NO_CLAMP)) 0 1100
check "Y constant-rate jitter" jitter_report 1 pantilt_y_constant
expect "Y back" "ok" act $Y 2 $((WAIT | NO_CLAMP)) 0 -1100
expect "Y at 100 again" "steps=100 " motor_check status $Y

echo "-- dump and unload"
expect "dump" "ok" motor_check raw $X 0000de04
klog "dump lines" "name:x-motor, steps:-103"
check "unloads" rmmod pantilt
check "devices gone" no_devices
finish
