# SPDX-License-Identifier: MIT
# The bus library's own multi-process tests, built for armv5, unchanged,
# and the dms tool, on the real protocol 30 with the rig's router. In the
# musl run (51-bus-library-musl.sh) the smoke program stands in for the
# GoogleTest programs, which have no musl build.
. /tests/lib.sh
modload dms_router
if [ -n "${MUSL_RUN:-}" ]; then
	check "smoke program (loop, ring buffer, text, DNS, bus) on protocol 30" smoke --bus netlink
else
	ls /usr/tests/dms_*_test >/dev/null 2>&1 || { echo "no bus tests in this build"; exit 77; }
	for t in /usr/tests/dms_*_test; do
		check "$(basename "$t") on protocol 30" env DMS_TEST_TRANSPORT=netlink "$t"
	done
fi
if command -v dms >/dev/null; then
	dms listen --as 7001 --count 1 --timeout 10000 100 >/tmp/listen.out 2>&1 &
	sleep 2
	check "dms send to a listening module" dms send --as 7002 --wait 500 100 board-hello
	wait
	expect "dms listen prints the message" "board-hello" cat /tmp/listen.out
fi
cat /sys/kernel/debug/dms_router/stats
finish
