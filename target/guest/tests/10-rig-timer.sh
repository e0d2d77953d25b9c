# SPDX-License-Identifier: MIT
# The step timer service: the client-side checks of qx_selftest, the interval
# jitter of a 1000 Hz cruise, and repeated load and unload.
. /tests/lib.sh
check "qx_hrtimer loads" insmod /modules/qx_hrtimer.ko
check "qx_selftest passes (1000 Hz cruise)" insmod /modules/qx_selftest.ko hz=1000 calls=2000
dmesg | grep qx_selftest
check "jitter figures" jitter_report 0 selftest_1000hz
check "qx_selftest unloads" rmmod qx_selftest
for i in 1 2 3 4 5; do
	rmmod qx_hrtimer && insmod /modules/qx_hrtimer.ko || { check "reload $i" false; break; }
done
check "qx_selftest passes after reloads (short run)" insmod /modules/qx_selftest.ko calls=100
rmmod qx_selftest
finish
