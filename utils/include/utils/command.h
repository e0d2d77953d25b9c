/* SPDX-License-Identifier: MIT */
/**
 * @file
 * Runs one shell command line in a child process.
 */
#ifndef UTILS_COMMAND_H
#define UTILS_COMMAND_H

#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Runs command with "/bin/sh -c" in a child whose descriptors above 2 are
 * closed, and waits for it. While any call waits, the process ignores
 * SIGINT and SIGQUIT, and the calling thread blocks SIGCHLD. Returns 0 once
 * the child has ended, whatever its exit status (a missing command is 0
 * too); -1 only if no child could be created. */
UTILS_API int torv_system(const char *command);

#ifdef __cplusplus
}
#endif

#endif
