// SPDX-License-Identifier: MIT
#include "bus.h"

#include <dms/msgbox.h>
#include <utils/inetd.h>

#include <cstdarg>
#include <cstdio>

namespace ptzd {

namespace {

// Connects the daemon to the message bus: requests come in through one callback, and statuses and
// log lines go out. bus_open() must succeed before anything is sent. An answer goes to one module
// while an announcement has no destination, but both carry the same encoded payload.
constexpr uint16_t kRequestMids[] = {PTZD_MID_MOVE,        PTZD_MID_STOP,
				     PTZD_MID_CALIBRATE,   PTZD_MID_PRESET_GOTO,
				     PTZD_MID_PRESET_SAVE, PTZD_MID_STATUS_GET};

} // namespace

bool bus_open(uint32_t id, dms_callback on_request)
{
	if (msg_box_init(id) < 0) {
		std::fprintf(stderr, "ptzd: cannot open the bus as module %u\n", id);
		return false;
	}
	// The callback is attached for each identifier before the socket is watched, so the first
	// message already finds its handler.
	for (uint16_t mid : kRequestMids)
		if (msg_attach_handler(mid, on_request) < 0) {
			std::fprintf(stderr, "ptzd: cannot attach identifier %u\n", mid);
			return false;
		}
	if (inet_add_socket(msg_get_fd(), msg_recv_handler, nullptr, nullptr) < 0) {
		std::fprintf(stderr, "ptzd: cannot watch the bus socket\n");
		return false;
	}
	return true;
}

void bus_close()
{
	dms_destroy_handler(g_msg_box_handler);
	// Cleared so that no pointer to the destroyed handler is left behind.
	g_msg_box_handler = nullptr;
}

void bus_answer(uint32_t dst, const Status &status)
{
	unsigned char payload[PTZD_STATUS_LEN];
	encode_status(status, payload);
	int rc = msg_sendto(PTZD_MID_STATUS, payload, sizeof(payload), dst);
	if (rc < 0)
		PTZD_ERROR("answer to module %u not sent: %d", dst, rc);
}

void bus_announce(const Status &status)
{
	unsigned char payload[PTZD_STATUS_LEN];
	encode_status(status, payload);
	int rc = msg_send(PTZD_MID_STATUS, payload, sizeof(payload));
	if (rc < 0)
		PTZD_ERROR("status announcement not sent: %d", rc);
}

void log_line(int level, const char *func, int line, const char *fmt, ...)
{
	char text[MSG_LOG_TEXT_LEN];
	va_list ap;
	va_start(ap, fmt);
	// Formatted once and cut to MSG_LOG_TEXT_LEN - 1 characters. Both sinks then get it through
	// "%s", so a percent sign in the text is not read as a format.
	std::vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	msg_debug(unsigned(level), func, line, "%s", text);
	msg_push_log(level, func, line, "%s", text);
}

} // namespace ptzd
