# SPDX-License-Identifier: MIT
# pantilt.ko loaded and unloaded 100 times with moves in between; every
# fourth cycle unloads while a move started without waiting may still run.
. /tests/lib.sh
[ -f /modules/pantilt.ko ] || { echo "no pantilt.ko in this build"; exit 77; }
modload qx_hrtimer
P="CONFIG_X_MOTOR_MODEL=24BYJ48_64 CONFIG_X_MOTOR_START_ANGLE=0 CONFIG_X_MOTOR_END_ANGLE=90
 CONFIG_X_MOTOR_PHY_START_ANGLE=0 CONFIG_X_MOTOR_PHY_END_ANGLE=90
 CONFIG_X_MOTOR_CONSTRUCT_MASTER_TEETH=1 CONFIG_X_MOTOR_CONSTRUCT_SLAVE_TEETH=1
 CONFIG_X_MOTOR_DIRECTION=1
 CONFIG_X_MOTOR_GPIO_A=504 CONFIG_X_MOTOR_GPIO_B=505 CONFIG_X_MOTOR_GPIO_C=506 CONFIG_X_MOTOR_GPIO_D=507
 CONFIG_Y_MOTOR_MODEL=24BYJ48_25 CONFIG_Y_MOTOR_START_ANGLE=0 CONFIG_Y_MOTOR_END_ANGLE=90
 CONFIG_Y_MOTOR_PHY_START_ANGLE=0 CONFIG_Y_MOTOR_PHY_END_ANGLE=90
 CONFIG_Y_MOTOR_CONSTRUCT_MASTER_TEETH=1 CONFIG_Y_MOTOR_CONSTRUCT_SLAVE_TEETH=1
 CONFIG_Y_MOTOR_DIRECTION=1
 CONFIG_Y_MOTOR_GPIO_A=508 CONFIG_Y_MOTOR_GPIO_B=509 CONFIG_Y_MOTOR_GPIO_C=510 CONFIG_Y_MOTOR_GPIO_D=511"
i=1
while [ $i -le 100 ]; do
	insmod /modules/pantilt.ko $P || { check "load $i" false; break; }
	out=$(motor_check action /dev/x-motor 2 1 0 $((i % 7 + 1)) && motor_check status /dev/x-motor)
	case $out in
	*"steps=$((i % 7 + 1)) "*) ;;
	*) check "move in cycle $i: $out" false ;;
	esac
	[ $((i % 4)) = 0 ] && motor_check action /dev/y-motor 2 0 0 40 >/dev/null
	rmmod pantilt || { check "unload $i" false; break; }
	i=$((i + 1))
done
check "100 cycles" test $i = 101
check "lines idle" test "$(gpio_levels 504)" = 0000
finish
