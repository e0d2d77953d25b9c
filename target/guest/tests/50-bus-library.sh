# The bus library's own multi-process tests, built for armv5, unchanged,
# on the real protocol 30 with the rig's router.
. /tests/lib.sh
modload dms_router
ls /usr/tests/dms_*_test >/dev/null 2>&1 || { echo "no bus tests in this build"; exit 77; }
for t in /usr/tests/dms_*_test; do
	check "$(basename "$t") on protocol 30" env DMS_TEST_TRANSPORT=netlink "$t"
done
cat /sys/kernel/debug/dms_router/stats
finish
