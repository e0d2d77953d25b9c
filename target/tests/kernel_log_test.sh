#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The guest runner's kernel log check: faults of both kernels' forms fail a
# test, a warning the test provokes on purpose passes once, and only when
# it comes.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
KERNEL_WARNINGS_EXPECTED=$work/expected
. "$ROOT/target/guest/tests/kernel_log.sh"

dup="sysfs: cannot create duplicate filename '/class/y-motor'"
# The duplicate class name as 4.4 reports it, and as 6.1 does.
warning_4_4="------------[ cut here ]------------
[    5.10] WARNING: CPU: 0 PID: 70 at fs/sysfs/dir.c:31 sysfs_warn_dup+0x5c/0x78()
[    5.10] $dup
[    5.10] Modules linked in: pantilt(O+) rig_hog(O)
[    5.11] ---[ end trace 3d3f1b2ac4c7b9ad ]---"
plain_6_1="[    5.10] $dup
[    5.10] CPU: 0 PID: 70 Comm: insmod Tainted: G O 6.1.0 #1"
other_warning="[    6.00] WARNING: CPU: 0 PID: 71 at kernel/workqueue.c:3066 __flush_work+0x2c/0x300
[    6.01] ---[ end trace 3d3f1b2ac4c7b9ae ]---"
lockdep_4_4="[    7.00] [ INFO: HARDIRQ-safe -> HARDIRQ-unsafe lock order detected ]"

failed=0
# case NAME WANT(clean|fault) EXPECTED-TEXT LOG
case_() {
	printf '%s\n' "$4" >"$work/log"
	if [ -n "$3" ]; then printf '%s\n' "$3" >"$KERNEL_WARNINGS_EXPECTED"; else : >"$KERNEL_WARNINGS_EXPECTED"; fi
	local got=fault
	kernel_log_clean "$work/log" >/dev/null && got=clean
	if [ "$got" = "$2" ]; then echo "ok   $1"; else echo "FAIL $1: $got, want $2"; failed=1; fi
}
case_ "4.4 duplicate name, expected" clean "$dup" "$warning_4_4"
case_ "4.4 duplicate name, not expected" fault "" "$warning_4_4"
case_ "expected, with another warning after it" fault "$dup" "$warning_4_4
$other_warning"
case_ "expected, another warning before it" fault "$dup" "$other_warning
$warning_4_4"
case_ "the same duplicate twice, expected once" fault "$dup" "$warning_4_4
$warning_4_4"
case_ "expected but not in the log" fault "$dup" "[    1.00] pantilt: loaded"
case_ "6.1 duplicate name, plain message" clean "" "$plain_6_1"
case_ "4.4 lockdep banner" fault "" "$lockdep_4_4"
case_ "4.4 lockdep banner beside an expected warning" fault "$dup" "$warning_4_4
$lockdep_4_4"
case_ "lockdep key without annotation" fault "" "[    8.00] INFO: trying to register non-static key."
case_ "a clean log" clean "" "[    1.00] qx_selftest: all checks passed"
exit $failed
