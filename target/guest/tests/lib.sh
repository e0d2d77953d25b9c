# Helpers of the guest tests (sourced).
FAILS=0
check() {
	# check "what" command...: runs the command, counts a failure.
	local what=$1
	shift
	if "$@"; then echo "ok   $what"; else echo "FAIL $what"; FAILS=$((FAILS + 1)); fi
}
metric() { echo "BOARD-METRIC $*"; }
finish() { [ "$FAILS" -eq 0 ]; exit $?; }
modload() { grep -q "^$1 " /proc/modules || insmod "/modules/$1.ko"; }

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
	[ "$n" -gt 0 ] || { echo "no steady intervals on timer $1"; return 1; }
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
# klog WHAT TEXT: the kernel log since the test began holds TEXT.
klog() { expect "$1" "$2" dmesg; }
