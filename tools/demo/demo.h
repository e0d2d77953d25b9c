/* SPDX-License-Identifier: MIT */
// The runtime demo: a daemon built on the loop that shows each facility to
// a person. Each facility adds one section file that registers itself with
// DEMO_SECTION; sections run in their order on one shared loop thread.
// A section that needs further processes (bus peers) re-executes this
// program with "--role NAME ARGS..." for a role registered with DEMO_ROLE.
#pragma once

#include <cstdarg>

struct DemoSection {
	int order;
	const char *name;
	const char *title;
	int (*run)(); // 0 when the section did what it shows
};

struct DemoRole {
	const char *name;
	int (*main)(int argc, char **argv); // argv[0] is the role name
};

void demo_register_section(const DemoSection &section);
void demo_register_role(const DemoRole &role);

#define DEMO_SECTION(order, name, title, fn) \
	static const int demo_section_##name = (demo_register_section({order, #name, title, fn}), 0)
#define DEMO_ROLE(name, fn) static const int demo_role_##name = (demo_register_role({#name, fn}), 0)

// Starts the loop thread once (inet_init, then inet_start_loop on it).
void demo_loop_start();
// Prints one event line: "[  +12.345 ms] section: text", time since start.
void demo_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Absolute path of this program, for re-executing it in a role.
const char *demo_self_path();
// Directory for files a section writes (plots, logs); created on demand.
const char *demo_output_dir();
