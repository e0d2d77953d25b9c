/* SPDX-License-Identifier: MIT */
/**
 * @file
 * The message box: one bus handler for the whole process, in
 * g_msg_box_handler, and msg_ functions that act on it; a debug printer
 * with a level threshold; log records to the log collector (module 5000).
 *
 * Identifiers accepted for attaching, detaching and sending: 33 to 12288
 * and 20481 to 65535. Others are refused with DMS_ERR_FAIL (-1) and no
 * message. Before msg_box_init the functions answer as the dms_ call does
 * for a null handler (DMS_ERR_PARAM). The box lives until the process
 * ends.
 */
#ifndef DMS_MSGBOX_H
#define DMS_MSGBOX_H

#include <dms/dms.h>
#include <dms/export.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The last identifier below DMS_MID_BUS_MAX that the box accepts. */
#define MSG_BOX_MID_FACADE_MAX 12288
/** The highest debug level. */
#define MSG_DEBUG_LEVEL_MAX 2
/** Bytes of msg_log_record.func. */
#define MSG_LOG_FUNC_LEN 32
/** Bytes of msg_log_record.text. */
#define MSG_LOG_TEXT_LEN 160

/** The payload of a log message (identifier DMS_MID_LOG), host byte order. */
struct msg_log_record {
	int32_t level;               /**< the caller's level */
	int32_t line;                /**< the caller's source line */
	uint32_t timestamp;          /**< seconds since the epoch */
	char func[MSG_LOG_FUNC_LEN]; /**< at most 31 characters, zero-filled */
	char text[MSG_LOG_TEXT_LEN]; /**< at most 158 characters, zero-filled */
};

/** The box's handler; NULL until msg_box_init succeeds. */
DMS_API extern struct dms_handler *g_msg_box_handler;

/** Opens the box as module id. DMS_OK when the box exists (now or
 * already); DMS_ERR_FAIL when its handler could not be opened (the box
 * stays empty and the call may be repeated). Call it before other threads
 * use the box. */
DMS_API int msg_box_init(uint32_t id);
/** dms_attach_event on the box; DMS_ERR_FAIL for a refused identifier. */
DMS_API int msg_attach_handler(uint32_t mid, dms_callback callback);
/** dms_detach_event on the box; DMS_ERR_FAIL for a refused identifier. */
DMS_API int msg_detach_handler(uint32_t mid, dms_callback callback);
/** dms_send on the box; DMS_ERR_FAIL for a refused identifier. */
DMS_API int msg_send(uint32_t mid, const void *payload, uint32_t mlen);
/** dms_sendto on the box through its bus socket; DMS_ERR_FAIL for a refused
 * identifier, and for one above DMS_MID_BUS_MAX addressed to any module but
 * the box's own. */
DMS_API int msg_sendto(uint32_t mid, const void *payload, uint32_t mlen, uint32_t dst_id);
/** The box's bus socket, as dms_get_sockfd gives it. */
DMS_API int msg_get_fd(void);
/** An event-loop socket callback for the box's socket (inet_add_socket):
 * handles up to 20 queued messages. DMS_OK after 20, else the first
 * dms_receive result that is not DMS_OK (normally DMS_ERR_NO_MESSAGE);
 * DMS_ERR_FAIL for a descriptor that is not the box's. */
DMS_API int msg_recv_handler(int fd);
/** Sets msg_debug's threshold for every thread. DMS_OK, or DMS_ERR_FAIL
 * for a level above MSG_DEBUG_LEVEL_MAX (the threshold stays). */
DMS_API int msg_set_debug_level(unsigned int level);
/** Prints "[YYYY-MM-DD hh:mm:ss] func():line - text" in local time when
 * level is not below the threshold (initially 2); any thread. 0, or -1
 * before msg_box_init or for a NULL func or fmt (nothing printed). */
DMS_API int msg_debug(unsigned int level, const char *func, int line, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
/** Sends a log record to the log collector (DMS_LOG_MODULE_ID) while some
 * module listens for DMS_MID_LOG; the level is not compared with the
 * threshold. 0 whether or not it was sent, -1 before msg_box_init or for
 * null arguments. */
DMS_API int msg_push_log(int level, const char *func, int line, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#endif
