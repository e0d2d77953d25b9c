// SPDX-License-Identifier: MIT
// The message box: the process's one handler and the msg_ facade over it,
// the debug printer and the log channel.
#include "dms_priv.h"

#include <dms/msgbox.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>

DMS_API dms_handler *g_msg_box_handler;

namespace {

constexpr int kDrainLimit = 20;

// Read by msg_debug on any thread, changed by msg_set_debug_level.
std::atomic<unsigned> debug_level{MSG_DEBUG_LEVEL_MAX};

static_assert(sizeof(msg_log_record) == 204, "log record size on the wire");

// Reserved identifiers, the band the facade keeps for itself, and
// identifiers that do not fit the 16 bits of the wire (they would alias
// reserved ones).
bool facade_refuses(uint32_t mid)
{
	return mid <= DMS_MID_RESERVED_MAX ||
	       (mid > MSG_BOX_MID_FACADE_MAX && mid <= DMS_MID_BUS_MAX) || mid > DMS_MID_MAX;
}

} // namespace

DMS_API int msg_box_init(uint32_t id)
{
	if (g_msg_box_handler)
		return 0;
	g_msg_box_handler = dms_create_handler(id);
	return g_msg_box_handler ? 0 : -1;
}

DMS_API int msg_attach_handler(uint32_t mid, dms_callback callback)
{
	if (facade_refuses(mid))
		return -1;
	return dms_attach_event(g_msg_box_handler, mid, callback);
}

DMS_API int msg_detach_handler(uint32_t mid, dms_callback callback)
{
	if (facade_refuses(mid))
		return -1;
	return dms_detach_event(g_msg_box_handler, mid, callback);
}

DMS_API int msg_send(uint32_t mid, const void *payload, uint32_t mlen)
{
	if (facade_refuses(mid))
		return -1;
	return dms_send(g_msg_box_handler, mid, payload, mlen);
}

DMS_API int msg_sendto(uint32_t mid, const void *payload, uint32_t mlen, uint32_t dst_id)
{
	dms_handler *box = g_msg_box_handler;
	if (facade_refuses(mid))
		return -1;
	if (box && mid > DMS_MID_BUS_MAX && dst_id != box->id)
		return -1;
	return dms_sendto(box, box ? box->fd : -1, mid, payload, mlen, dst_id);
}

DMS_API int msg_get_fd(void)
{
	return dms_get_sockfd(g_msg_box_handler);
}

DMS_API int msg_recv_handler(int fd)
{
	dms_handler *box = g_msg_box_handler;
	if (!box || fd != box->fd) {
		DMS_PRINT("msg_recv_handler: invalid fd.\n");
		return -1;
	}
	int rc = 0;
	for (int i = 0; i < kDrainLimit && rc == 0; i++)
		rc = dms_receive(box);
	return rc;
}

DMS_API int msg_set_debug_level(unsigned int level)
{
	if (level > MSG_DEBUG_LEVEL_MAX)
		return -1;
	debug_level.store(level, std::memory_order_relaxed);
	return 0;
}

DMS_API int msg_debug(unsigned int level, const char *func, int line, const char *fmt, ...)
{
	if (!g_msg_box_handler || !fmt || !func)
		return -1;
	if (level < debug_level.load(std::memory_order_relaxed))
		return 0;
	// localtime_r: this may run on any thread.
	time_t now = time(nullptr);
	struct tm tm;
	std::memset(&tm, 0, sizeof(tm));
	localtime_r(&now, &tm);
	va_list ap;
	va_start(ap, fmt);
	flockfile(stdout); // one line even when threads print at once
	std::printf("[%04d-%02d-%02d %02d:%02d:%02d] %s():%d - ", tm.tm_year + 1900, tm.tm_mon + 1,
		    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, func, line);
	std::vprintf(fmt, ap);
	std::printf("\n");
	funlockfile(stdout);
	va_end(ap);
	return 0;
}

DMS_API int msg_push_log(int level, const char *func, int line, const char *fmt, ...)
{
	dms_handler *box = g_msg_box_handler;
	if (!box) {
		DMS_PRINT("msgbox: do not init ready.\n");
		return -1;
	}
	if (!fmt || !func)
		return -1;
	msg_log_record record;
	std::memset(&record, 0, sizeof(record));
	record.level = level;
	record.line = line;
	record.timestamp = uint32_t(time(nullptr));
	std::strncpy(record.func, func, sizeof(record.func) - 1);
	va_list ap;
	va_start(ap, fmt);
	// 159 bytes with the terminator: the last byte of text stays zero.
	std::vsnprintf(record.text, sizeof(record.text) - 1, fmt, ap);
	va_end(ap);
	dms_log_sendto(box, box->log_fd, DMS_MID_LOG, &record, sizeof(record), DMS_LOG_MODULE_ID);
	return 0;
}
