/* SPDX-License-Identifier: MIT */
/*
 * The message box: one bus handler for the whole process, in
 * g_msg_box_handler, and msg_ functions that act on it; a debug printer
 * with a level threshold; log records to the log collector (module 5000).
 *
 * Identifiers accepted for attaching, detaching and sending: 33 to 12288
 * and 20481 to 65535. Others are refused with -1 and no message. Before
 * msg_box_init the functions answer as the dms_ call does for a null
 * handler (-2). The box lives until the process ends.
 */
#ifndef DMS_MSGBOX_H
#define DMS_MSGBOX_H

#include <dms/dms.h>
#include <dms/export.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MSG_BOX_MID_FACADE_MAX 12288
#define MSG_DEBUG_LEVEL_MAX 2
#define MSG_LOG_FUNC_LEN 32
#define MSG_LOG_TEXT_LEN 160

/* The payload of a log message (identifier DMS_MID_LOG), host byte order. */
struct msg_log_record {
	int32_t level;
	int32_t line;
	uint32_t timestamp;          /* seconds since the epoch */
	char func[MSG_LOG_FUNC_LEN]; /* at most 31 characters, zero-filled */
	char text[MSG_LOG_TEXT_LEN]; /* at most 158 characters, zero-filled */
};

DMS_API extern struct dms_handler *g_msg_box_handler;

/* 0 when the box exists (now or already); -1 when the handler failed. */
DMS_API int msg_box_init(uint32_t id);
DMS_API int msg_attach_handler(uint32_t mid, dms_callback callback);
DMS_API int msg_detach_handler(uint32_t mid, dms_callback callback);
DMS_API int msg_send(uint32_t mid, const void *payload, uint32_t mlen);
/* Identifiers above 20480 only to the box's own module id. */
DMS_API int msg_sendto(uint32_t mid, const void *payload, uint32_t mlen, uint32_t dst_id);
DMS_API int msg_get_fd(void);
/* An event-loop socket callback for the box's socket: handles up to 20
 * queued messages; 0 after 20, else the first non-zero dms_receive result. */
DMS_API int msg_recv_handler(int fd);
/* 0, or -1 for a level above MSG_DEBUG_LEVEL_MAX. */
DMS_API int msg_set_debug_level(unsigned int level);
/* Prints "[YYYY-MM-DD hh:mm:ss] func():line - text" in local time when
 * level is not below the threshold (initially 2); any thread. */
DMS_API int msg_debug(unsigned int level, const char *func, int line, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
/* Sends a log record to module 5000 while some module listens for it;
 * 0 whether or not it was sent, -1 before msg_box_init or for null
 * arguments. */
DMS_API int msg_push_log(int level, const char *func, int line, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#endif
