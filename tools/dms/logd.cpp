// SPDX-License-Identifier: MIT
// dms logd: the log collector, module 5000; one line per record on
// standard output.
#include "tool.h"

#include <dms/msgbox.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace dms_tool {

namespace {

int on_log(dms_handler *, void *payload, uint32_t len, uint32_t)
{
	dms_msg_hdr hdr = current_header();
	msg_log_record r;
	// A record of another size is reported on stderr and skipped before count_one(), so it does
	// not use up --count.
	if (len != sizeof(r)) {
		char now[32];
		std::fprintf(stderr, "%s module %u: log record of %u bytes, not %zu\n",
			     clock_text(now), hdr.src_id, len, sizeof(r));
		return 0;
	}
	std::memcpy(&r, payload, sizeof(r));
	// The bytes come from the sender and may lack a terminator; ending both arrays here keeps %s
	// inside them.
	r.func[sizeof(r.func) - 1] = 0;
	r.text[sizeof(r.text) - 1] = 0;
	// Shows the time stored in the record, converted to this process's local zone, not the time of
	// arrival.
	time_t t = time_t(r.timestamp);
	struct tm tm;
	localtime_r(&t, &tm);
	char when[32];
	std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &tm);
	std::printf("level %d %s module %u %s():%d %s\n", r.level, when, hdr.src_id, r.func, r.line,
		    r.text);
	output_written();
	count_one();
	return 0;
}

} // namespace

int cmd_logd(int argc, char **argv)
{
	Options o = parse_options(argc, argv, kCount | kTimeout);
	if (o.argc)
		usage_error("unexpected argument '%s'", o.argv[0]);
	require_output();
	open_handler(DMS_LOG_MODULE_ID);
	if (dms_attach_event(handler, DMS_MID_LOG, on_log) < 0)
		finish(kExitFailure);
	// Printed only once attaching has succeeded, so whoever waits for this line can start sending.
	std::fprintf(stderr, "collecting log records as module %u\n", DMS_LOG_MODULE_ID);
	limit_run(o);
	inet_start_loop();
	return 0;
}

} // namespace dms_tool
