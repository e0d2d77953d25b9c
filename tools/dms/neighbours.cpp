// SPDX-License-Identifier: MIT
// dms neighbours: probe, wait, print the neighbour table.
#include "tool.h"

#include <cstdio>

namespace dms_tool {

namespace {

void print_neighbours(void *)
{
	if (handler->neighbor_count == 0)
		std::printf("no neighbours\n");
	for (list_head *p = handler->neighbors.next; p != &handler->neighbors; p = p->next) {
		auto *n = list_entry(p, dms_neighbor, link);
		std::printf("module %u:", n->id);
		for (uint32_t i = 0; i < n->mid_count; i++)
			std::printf(" %u", n->mids[i]);
		std::printf("\n");
	}
	finish(0);
}

} // namespace

int cmd_neighbours(int argc, char **argv)
{
	Options o = parse_options(argc, argv, kAs | kWait);
	if (o.argc)
		usage_error("unexpected argument '%s'", o.argv[0]);
	open_handler(o.as); // its creation probes
	after_ms(o.wait_ms ? o.wait_ms : 500, print_neighbours);
	inet_start_loop();
	return 0;
}

} // namespace dms_tool
