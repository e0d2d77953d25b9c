// SPDX-License-Identifier: MIT
#include "bus.h"

#include <dms/msgbox.h>
#include <utils/inetd.h>

#include "clock.h"
#include "failure_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ptzd {

namespace {

// Each identifier here gets on_request attached by bus_open; a request identifier left out would
// never reach it. The status, answer and event identifiers are absent because ptzd only sends
// those.
constexpr uint16_t kRequestMids[] = {
	PTZD_MID_MOVE,
	PTZD_MID_STOP,
	PTZD_MID_CALIBRATE,
	PTZD_MID_PRESET_GOTO,
	PTZD_MID_PRESET_SAVE,
	PTZD_MID_STATUS_GET,
	PTZD_MID_V2_MOVE,
	PTZD_MID_V2_CONTINUOUS,
	PTZD_MID_V2_STOP,
	PTZD_MID_V2_CALIBRATE,
	PTZD_MID_V2_PRESET_GOTO,
	PTZD_MID_V2_PRESET_SAVE,
	PTZD_MID_V2_PRESET_DELETE,
	PTZD_MID_V2_PRESET_LIST,
	PTZD_MID_V2_STATUS_GET,
	PTZD_MID_V2_PATROL_START,
	PTZD_MID_V2_PATROL_STOP,
	PTZD_MID_V2_INFO_GET,
};

// Kept apart so that a run of failed answers cannot use up the quiet time of announcements. Each
// is shared by both protocol versions.
FailureLog answer_failures(kFailureQuietMs), announce_failures(kFailureQuietMs);

// A failed send is logged at most once per kFailureQuietMs for answers
// and once for announcements.
void send_answer(uint16_t mid, const unsigned char *payload, uint32_t len, uint32_t dst)
{
	int rc = msg_sendto(mid, payload, len, dst);
	unsigned left_out;
	// The order of the test matters: admit runs only for a failed send, so successes are not
	// counted, and left_out is read only after admit has been called.
	if (rc >= 0 || !answer_failures.admit(monotonic_ms(), &left_out))
		return;
	if (left_out)
		PTZD_ERROR("answer to module %u not sent: %d (%u more failed since the last line)",
			   dst, rc, left_out);
	else
		PTZD_ERROR("answer to module %u not sent: %d", dst, rc);
}

void send_announcement(uint16_t mid, const unsigned char *payload, uint32_t len)
{
	int rc = msg_send(mid, payload, len);
	unsigned left_out;
	if (rc >= 0 || !announce_failures.admit(monotonic_ms(), &left_out))
		return;
	if (left_out)
		PTZD_ERROR("status announcement not sent: %d (%u more failed since the last line)",
			   rc, left_out);
	else
		PTZD_ERROR("status announcement not sent: %d", rc);
}

} // namespace

bool bus_open(uint32_t id, dms_callback on_request)
{
	// Failures in here go to standard error because log_line itself sends over the box that is
	// being opened.
	if (msg_box_init(id) < 0) {
		std::fprintf(stderr, "ptzd: cannot open the bus as module %u\n", id);
		return false;
	}
	for (uint16_t mid : kRequestMids)
		if (msg_attach_handler(mid, on_request) < 0) {
			std::fprintf(stderr, "ptzd: cannot attach identifier %u\n", mid);
			return false;
		}
	// Watched last, so that every identifier has its callback before the loop receives its first
	// message.
	if (inet_add_socket(msg_get_fd(), msg_recv_handler, nullptr, nullptr) < 0) {
		std::fprintf(stderr, "ptzd: cannot watch the bus socket\n");
		return false;
	}
	return true;
}

void bus_close()
{
	dms_destroy_handler(g_msg_box_handler);
	g_msg_box_handler = nullptr;
}

void bus_answer(uint32_t dst, const Status &status)
{
	// The buffer is on the caller's stack, so threads that answer at the same time do not share
	// it.
	unsigned char payload[PTZD_STATUS_LEN];
	encode_status(status, payload);
	send_answer(PTZD_MID_STATUS, payload, sizeof(payload), dst);
}

void bus_announce(const Status &status)
{
	unsigned char payload[PTZD_STATUS_LEN];
	encode_status(status, payload);
	send_announcement(PTZD_MID_STATUS, payload, sizeof(payload));
}

void bus_answer_v2(uint32_t dst, const unsigned char *payload, uint32_t len)
{
	send_answer(PTZD_MID_V2_ANSWER, payload, len, dst);
}

void bus_event_v2(const unsigned char *payload, uint32_t len)
{
	send_announcement(PTZD_MID_V2_EVENT, payload, len);
}

void answer_request(const char *axis, uint32_t dst, const Status &status)
{
	// The outcome is logged even when this send fails, as bus_answer returns nothing; the failure
	// gets its own line.
	bus_answer(dst, status);
	const char *name = request_name(status.request);
	if (status.result == PTZD_OK)
		PTZD_INFO("%s: %s for module %u: ok, at %d", axis, name, dst, status.position);
	else if (status.detail)
		PTZD_ERROR("%s: %s for module %u: %s (%s)", axis, name, dst,
			   result_text(status.result), std::strerror(status.detail));
	else
		PTZD_ERROR("%s: %s for module %u: %s", axis, name, dst, result_text(status.result));
}

void log_line(int level, const char *func, int line, const char *fmt, ...)
{
	char text[MSG_LOG_TEXT_LEN];
	va_list ap;
	va_start(ap, fmt);
	// Formatted once for both sinks; longer text is cut to MSG_LOG_TEXT_LEN - 1 characters.
	std::vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	// Passed through "%s" because the finished text may itself hold percent signs.
	msg_debug(unsigned(level), func, line, "%s", text);
	msg_push_log(level, func, line, "%s", text);
}

} // namespace ptzd
