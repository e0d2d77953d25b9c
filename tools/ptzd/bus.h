// SPDX-License-Identifier: MIT
// ptzd on the bus: its message box, its status messages and its log lines,
// each of which is printed and sent to the log collector.
#pragma once

#include "protocol.h"

#include <cstdint>
#include <dms/dms.h>

namespace ptzd {

enum LogLevel { kLogInfo = 1, kLogError = 2 };

// Opens the message box as module id, attaches on_request to every request
// identifier and watches the box's socket on the event loop (inet_init
// first). false, with a line on standard error, when any step fails.
bool bus_open(uint32_t id, dms_callback on_request);
// Announces the departure to the other modules and closes the box. No other
// thread may be inside a bus call.
void bus_close();

// Any thread. A failure to send is logged, at most one line per
// kFailureQuietMs for answers and one for announcements, the next one
// counting those left out: a listener that is gone must not flood the log.
constexpr unsigned kFailureQuietMs = 10000;
void bus_answer(uint32_t dst, const Status &status);
void bus_announce(const Status &status);
// Version 2: an answer (PTZD_MID_V2_ANSWER) to dst, an announcement
// (PTZD_MID_V2_EVENT) to every listener; payloads as encoded.
void bus_answer_v2(uint32_t dst, const unsigned char *payload, uint32_t len);
void bus_event_v2(const unsigned char *payload, uint32_t len);
// Answers a request that reached the axis named axis and logs the outcome.
void answer_request(const char *axis, uint32_t dst, const Status &status);
void log_line(int level, const char *func, int line, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

} // namespace ptzd

#define PTZD_INFO(...) ::ptzd::log_line(::ptzd::kLogInfo, __func__, __LINE__, __VA_ARGS__)
#define PTZD_ERROR(...) ::ptzd::log_line(::ptzd::kLogError, __func__, __LINE__, __VA_ARGS__)
