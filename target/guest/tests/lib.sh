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
# timer TIMER against its requested rate, over the intervals at a steady
# rate (cruise), in microseconds: median and p99.
jitter_report() {
	local samples=/sys/kernel/debug/qx_hrtimer/timer$1
	awk '$2 > 0 && $2 == prev { d = $1 / 1000 - 1e6 / $2; if (d < 0) d = -d; printf "%.1f\n", d }
	     { prev = $2 }' "$samples" | sort -n >/tmp/jitter
	local n
	n=$(wc -l </tmp/jitter)
	[ "$n" -gt 0 ] || { echo "no steady intervals on timer $1"; return 1; }
	local hz mean
	hz=$(awk '$2 > 0 { h = $2 } END { print h }' "$samples")
	mean=$(awk '$2 > 0 && $2 == prev { s += $1; c++ } { prev = $2 } END { printf "%.1f", s / c / 1000 }' "$samples")
	metric "$2_intervals $n"
	metric "$2_rate_hz $hz"
	metric "$2_mean_interval_us $mean"
	metric "$2_jitter_median_us $(sed -n "$(((n + 1) / 2))p" /tmp/jitter)"
	metric "$2_jitter_p99_us $(sed -n "$(((n * 99 + 99) / 100))p" /tmp/jitter)"
}
