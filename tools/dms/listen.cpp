// SPDX-License-Identifier: MIT
// dms listen: attach identifiers and print each message that arrives, one
// line each on standard output.
#include "payload.h"
#include "tool.h"

#include <cstdio>

namespace dms_tool {

namespace {

// Refuses identifiers up to DMS_MID_RESERVED_MAX, so "listen --as 7 2" ends as a usage error.
uint32_t listen_mid(const char *text)
{
	uint32_t mid = parse_mid(text);
	if (mid <= DMS_MID_RESERVED_MAX)
		usage_error("identifier %s is reserved for the bus itself", text);
	return mid;
}

int on_message(dms_handler *, void *payload, uint32_t len, uint32_t src)
{
	char when[32];
	std::printf("%s src %u mid %u len %u ", clock_text(when), src,
		    unsigned(current_header().mid), len);
	print_payload(stdout, static_cast<unsigned char *>(payload), len);
	std::putchar('\n');
	// Comes after the newline so that it covers the whole line; count_one() follows, so the
	// message that reaches --count is already printed.
	output_written();
	count_one();
	return 0;
}

} // namespace

int cmd_listen(int argc, char **argv)
{
	Options o = parse_options(argc, argv, kAs | kCount | kTimeout);
	if (o.argc == 0)
		usage_error("listen needs at least one MID");
	// Checks each identifier before the handler opens, so a bad one in last place still fails with
	// nothing attached.
	for (int i = 0; i < o.argc; i++)
		listen_mid(o.argv[i]);
	require_output();
	open_handler(o.as);
	for (int i = 0; i < o.argc; i++)
		if (dms_attach_event(handler, listen_mid(o.argv[i]), on_message) < 0)
			finish(kExitFailure);
	// Goes to stderr, after attaching, so that stdout holds messages alone.
	std::fprintf(stderr, "listening as module %u\n", o.as);
	limit_run(o);
	inet_start_loop();
	return 0;
}

} // namespace dms_tool
