# SPDX-License-Identifier: MIT
# Helpers of the guest tests (sourced).

# busybox insmod retries a failed finit_module with init_module, so on 4.4
# a failing init runs (and logs) twice: load with one call on every kernel.
insmod() { kmod_insert "$@"; }

# What the board's kernels report differently.  The kernel log cannot tell
# in advance, so this goes by version: 4.4 reports a duplicate sysfs name
# as a WARNING with a stack, later kernels as a plain message.
case $(uname -r) in
4.4.*) SYSFS_DUPLICATE_IS_WARNING=1 ;;
*) SYSFS_DUPLICATE_IS_WARNING=0 ;;
esac

# Axis parameters of the board (the interactive shell loads pantilt with them).
# X: 24BYJ48_64, equal teeth, user 0..90 in mechanical -10..100 degrees:
# 1024 user steps, mechanical -113..1137, 1000 Hz at most; PL061 lines 504-507.
PANTILT_X="CONFIG_X_MOTOR_MODEL=24BYJ48_64 CONFIG_X_MOTOR_START_ANGLE=0 CONFIG_X_MOTOR_END_ANGLE=90
 CONFIG_X_MOTOR_PHY_START_ANGLE=-10 CONFIG_X_MOTOR_PHY_END_ANGLE=100
 CONFIG_X_MOTOR_CONSTRUCT_MASTER_TEETH=1 CONFIG_X_MOTOR_CONSTRUCT_SLAVE_TEETH=1
 CONFIG_X_MOTOR_MAX_SPEED=900 CONFIG_X_MOTOR_DIRECTION=1
 CONFIG_X_MOTOR_GPIO_A=504 CONFIG_X_MOTOR_GPIO_B=505 CONFIG_X_MOTOR_GPIO_C=506 CONFIG_X_MOTOR_GPIO_D=507"
# Y: 35BYJ46_22P3, inverted PL061 lines 508-511, no ramp, user 0..45 = mechanical.
PANTILT_Y="CONFIG_Y_MOTOR_MODEL=35BYJ46_22P3 CONFIG_Y_MOTOR_START_ANGLE=0 CONFIG_Y_MOTOR_END_ANGLE=45
 CONFIG_Y_MOTOR_PHY_START_ANGLE=0 CONFIG_Y_MOTOR_PHY_END_ANGLE=45
 CONFIG_Y_MOTOR_CONSTRUCT_MASTER_TEETH=1 CONFIG_Y_MOTOR_CONSTRUCT_SLAVE_TEETH=1
 CONFIG_Y_MOTOR_MAX_SPEED=300 CONFIG_Y_MOTOR_DIRECTION=-1 CONFIG_Y_MOTOR_GPIO_OPP=1
 CONFIG_Y_MOTOR_ACC_AND_DEC_DISABLE=1
 CONFIG_Y_MOTOR_GPIO_A=508 CONFIG_Y_MOTOR_GPIO_B=509 CONFIG_Y_MOTOR_GPIO_C=510 CONFIG_Y_MOTOR_GPIO_D=511"

FAILS=0
check() {
	# check "what" command...: runs the command, counts a failure.
	local what=$1
	shift
	if "$@"; then echo "ok   $what"; else echo "FAIL $what"; FAILS=$((FAILS + 1)); fi
}
metric() { echo "BOARD-METRIC ${METRIC_PREFIX:-}$*"; }
# musl_env: the musl-built libraries and runtime tools come first, for a
# test's second run; MUSL_RUN=1, metrics named musl_*. Fails when this
# board has no musl build.
musl_env() {
	[ -e /lib/ld-musl-arm.so.1 ] && [ -x /usr/musl/bin/ptzd ] || { echo "no musl build on this board"; return 1; }
	export PATH=/usr/musl/bin:$PATH LD_LIBRARY_PATH=/usr/musl/lib MUSL_RUN=1 METRIC_PREFIX=musl_
	grep -q /lib/ld-musl-arm.so.1 "$(command -v ptzd)" || { echo "ptzd is not the musl build"; return 1; }
}
finish() { [ "$FAILS" -eq 0 ]; exit $?; }
modload() { grep -q "^$1 " /proc/modules || insmod "/modules/$1.ko"; }
# pantilt_fresh: the timer service and the bus, and a fresh driver with
# both board axes (at step 0, phase 0); a driver that does not load ends
# the test as failed.
pantilt_fresh() {
	modload qx_hrtimer
	modload dms_router
	grep -q "^pantilt " /proc/modules && rmmod pantilt
	insmod /modules/pantilt.ko $PANTILT_X $PANTILT_Y || { echo "pantilt does not load"; exit 1; }
}

# jitter_report TIMER LABEL: interval error of the last run of qx_hrtimer
# timer TIMER against its requested rate, over the intervals at the run's
# most used rate (the cruise), in microseconds: median and p99.
jitter_report() {
	local samples=/sys/kernel/debug/qx_hrtimer/timer$1 hz n
	hz=$(awk '$2 > 0 { c[$2]++ } END { for (h in c) if (c[h] > best) { best = c[h]; m = h } print m }' "$samples")
	[ -n "$hz" ] || { echo "no timed intervals on timer $1"; return 1; }
	awk -v hz="$hz" '$2 == hz && prev == hz { d = $1 / 1000 - 1e6 / hz; if (d < 0) d = -d; printf "%.1f\n", d }
	     { prev = $2 }' "$samples" | sort -n >/tmp/jitter
	n=$(wc -l </tmp/jitter)
	# Fewer would make the p99 the maximum of a handful.
	[ "$n" -ge 1000 ] || { echo "only $n steady intervals on timer $1, 1000 needed"; return 1; }
	metric "$2_rate_hz $hz"
	metric "$2_intervals $n"
	metric "$2_mean_interval_us $(awk -v hz="$hz" '$2 == hz && prev == hz { s += $1; c++ } { prev = $2 } END { printf "%.1f", s / c / 1000 }' "$samples")"
	metric "$2_jitter_median_us $(sed -n "$(((n + 1) / 2))p" /tmp/jitter)"
	metric "$2_jitter_p99_us $(sed -n "$(((n * 99 + 99) / 100))p" /tmp/jitter)"
}

# Level of GPIO number $1 as the chip drives it. The line is taken through
# sysfs for the read, so this fails while a driver holds it.
gpio_level() {
	echo "$1" >/sys/class/gpio/export || return 1
	cat "/sys/class/gpio/gpio$1/value"
	echo "$1" >/sys/class/gpio/unexport
}
# gpio_levels FIRST: levels of the four lines FIRST..FIRST+3, e.g. "0000".
gpio_levels() { echo "$(gpio_level "$1")$(gpio_level $(($1 + 1)))$(gpio_level $(($1 + 2)))$(gpio_level $(($1 + 3)))"; }
fails() { ! "$@"; }
# expect WHAT WANT command...: the command's output must contain WANT.
expect() {
	local what=$1 want=$2 out
	shift 2
	out=$("$@" 2>&1)
	case $out in
	*"$want"*) echo "ok   $what" ;;
	*) echo "FAIL $what: wanted '$want', got '$out'"; FAILS=$((FAILS + 1)) ;;
	esac
}
# klog WHAT TEXT: the kernel log since the test began (or since klog_mark)
# holds TEXT. The runner reads the whole log after the test: never clear it.
KLOG_FROM=0
klog_mark() { KLOG_FROM=$(dmesg | wc -l); }
klog_since() { dmesg | tail -n +$((KLOG_FROM + 1)); }
klog() { expect "$1" "$2" klog_since; }
# duplicate_name_warning WHAT NAME: since klog_mark the kernel refused the
# sysfs path NAME as a duplicate and warned of nothing else; where that is
# a WARNING, exactly one, which the runner then lets pass.
duplicate_name_warning() {
	local text="cannot create duplicate filename '$2'" want=0
	klog "$1: the kernel names the duplicate" "$text"
	[ "$SYSFS_DUPLICATE_IS_WARNING" = 1 ] && want=1
	check "$1: $want WARNING in the kernel log" test "$(klog_since | grep -c 'WARNING:')" = $want
	[ $want = 0 ] || echo "$text" >>"$KERNEL_WARNINGS_EXPECTED"
}
