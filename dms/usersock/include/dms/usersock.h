/* SPDX-License-Identifier: MIT */
/**
 * @file
 * The bus over NETLINK_USERSOCK, for developing daemons on a host.
 *
 * A host kernel has no kernel side for the bus protocol NETLINK_DMS, so
 * dms_create_handler fails there with "Protocol not supported". This
 * companion of libdms runs the same library code between the processes of
 * one host (or of one network namespace) over NETLINK_USERSOCK, which every
 * Linux kernel has: it swaps the socket-creation and send slots of
 * g_network_module. Ports, groups and messages are those of the real bus;
 * only processes on the same transport see each other.
 *
 * Two ways to use it, neither of which changes libdms itself (the default
 * stays NETLINK_DMS):
 * - a daemon links libdms_usersock and calls dms_usersock_transport_install()
 *   when it is asked to (for example on a --transport usersock option);
 * - a daemon built against libdms alone runs unchanged with
 *   LD_PRELOAD=libdms_usersock_preload.so, which makes that call before
 *   main and says so on standard error when the process opens its first
 *   handler.
 */
#ifndef DMS_USERSOCK_H
#define DMS_USERSOCK_H

#include <dms/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Makes every handler opened from now on use NETLINK_USERSOCK. Call it
 * before the first dms_create_handler or msg_box_init of the process;
 * handlers already open keep their sockets. Calling it again changes
 * nothing.
 */
DMS_API void dms_usersock_transport_install(void);

/**
 * The netlink protocol that handlers opened now use: NETLINK_USERSOCK after
 * dms_usersock_transport_install(), else NETLINK_DMS. For peers that open
 * raw sockets beside the library.
 */
DMS_API int dms_transport_protocol(void);

/** 1 when this kernel has the bus protocol NETLINK_DMS itself, else 0. */
DMS_API int dms_native_protocol_available(void);

#ifdef __cplusplus
}
#endif

#endif
