// SPDX-License-Identifier: MIT
// The options of the dms tool's commands.
#include "tool.h"

#include <cli.h>

namespace dms_tool {

namespace {

constexpr int kHelp = 'h';

const option kCommandOptions[] = {
	{"help", no_argument, nullptr, kHelp},
	{"as", required_argument, nullptr, kAs},
	{"to", required_argument, nullptr, kTo},
	{"wait", required_argument, nullptr, kWait},
	{"count", required_argument, nullptr, kCount},
	{"timeout", required_argument, nullptr, kTimeout},
	{nullptr, 0, nullptr, 0},
};

// A decimal number from 0 to 4294967295.
uint32_t parse_number(const char *text, const char *what)
{
	long long v;
	if (!cli_decimal(text, 0, 0xFFFFFFFFll, &v))
		usage_error("invalid %s '%s'", what, text);
	return uint32_t(v);
}

} // namespace

int next_option(int argc, char **argv, const char *short_options, const option *table)
{
	opterr = 0;
	const int code = getopt_long(argc, argv, short_options, table, nullptr);
	const char *known = cli_option_name(table, optopt);
	if (code == ':')
		usage_error("option --%s needs a value", known);
	if (code == '?' && known && optopt)
		usage_error("option --%s takes no value", known);
	if (code == '?')
		usage_error("unknown option %s", argv[optind - 1]);
	return code;
}

Options parse_options(int argc, char **argv, unsigned allowed)
{
	Options o;
	bool have_as = false;
	optind = 0; // a fresh scan (glibc), after the main options' scan
	int code;
	while ((code = next_option(argc, argv, ":h", kCommandOptions)) != -1) {
		if (code == kHelp)
			print_usage();
		if (!(allowed & unsigned(code)))
			usage_error("option --%s does not apply here",
				    cli_option_name(kCommandOptions, code));
		switch (code) {
		case kAs:
			o.as = parse_number(optarg, "module id");
			have_as = true;
			break;
		case kTo:
			o.to = parse_number(optarg, "module id");
			o.have_to = true;
			break;
		case kWait:
			o.wait_ms = parse_number(optarg, "wait");
			break;
		case kCount:
			o.count = parse_number(optarg, "count");
			break;
		case kTimeout:
			o.timeout_ms = parse_number(optarg, "timeout");
			break;
		}
	}
	o.argc = argc - optind;
	o.argv = argv + optind;
	if ((allowed & kAs) && !have_as)
		usage_error("--as ID is required");
	return o;
}

uint32_t parse_mid(const char *text)
{
	uint32_t mid = parse_number(text, "message identifier");
	if (mid == 0 || mid > DMS_MID_MAX)
		usage_error("message identifier %s is outside 1 to 65535", text);
	return mid;
}

} // namespace dms_tool
