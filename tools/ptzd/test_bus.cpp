// SPDX-License-Identifier: MIT
#include "test_bus.h"

#include "bus.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Stands in for the daemon's bus and log functions: what the ptzd code sends is appended to
// in-memory lists, and a test reads copies of them or blocks until a predicate over a message list
// holds. One mutex guards all three lists, so threads may append while the test reads. Appending
// to either message list wakes the waiters; a new log line or a clear does not.
std::mutex lock;
std::condition_variable changed;
std::vector<Sent> record;
std::vector<Sent2> record2;
std::vector<std::string> lines;

void add(const Sent &s)
{
	std::lock_guard<std::mutex> guard(lock);
	record.push_back(s);
	changed.notify_all();
}

} // namespace

std::vector<Sent> sent()
{
	std::lock_guard<std::mutex> guard(lock);
	return record;
}

std::vector<Sent2> sent2()
{
	std::lock_guard<std::mutex> guard(lock);
	return record2;
}

bool wait_for2(const std::function<bool(const std::vector<Sent2> &)> &done)
{
	std::unique_lock<std::mutex> guard(lock);
	// The predicate runs on the live list with lock held, so it must not call sent2(), log_lines()
	// or anything else here that takes this non-recursive mutex. After a minute the result is
	// whatever the predicate gives then.
	return changed.wait_for(guard, std::chrono::minutes(1), [&] { return done(record2); });
}

std::vector<std::string> log_lines()
{
	std::lock_guard<std::mutex> guard(lock);
	return lines;
}

void clear_sent()
{
	std::lock_guard<std::mutex> guard(lock);
	record.clear();
	record2.clear();
	lines.clear();
}

bool wait_for(const std::function<bool(const std::vector<Sent> &)> &done)
{
	std::unique_lock<std::mutex> guard(lock);
	return changed.wait_for(guard, std::chrono::minutes(1), [&] { return done(record); });
}

std::vector<ptzd::Status> answers(const std::vector<Sent> &s, uint16_t mid, uint16_t token)
{
	std::vector<ptzd::Status> out;
	for (const Sent &m : s)
		if (!m.announcement && m.status.request == mid && m.status.token == token)
			out.push_back(m.status);
	return out;
}

std::vector<ptzd::Status> announcements(const std::vector<Sent> &s, uint16_t token)
{
	std::vector<ptzd::Status> out;
	for (const Sent &m : s)
		if (m.announcement && m.status.token == token)
			out.push_back(m.status);
	return out;
}

namespace ptzd {

void bus_answer(uint32_t dst, const Status &status)
{
	add(Sent{false, dst, status});
}

void bus_announce(const Status &status)
{
	add(Sent{true, 0, status});
}

void bus_answer_v2(uint32_t dst, const unsigned char *payload, uint32_t len)
{
	Sent2 s{false, dst, {}, {}};
	// Decoded before the lock is taken; a payload the client library rejects aborts the whole test
	// program instead of being recorded.
	if (ptzc_decode_answer(payload, len, &s.answer) != PTZD_OK)
		std::abort();
	std::lock_guard<std::mutex> guard(lock);
	record2.push_back(s);
	changed.notify_all();
}

void bus_event_v2(const unsigned char *payload, uint32_t len)
{
	Sent2 s{true, 0, {}, {}};
	if (ptzc_decode_event(payload, len, &s.event) != PTZD_OK)
		std::abort();
	std::lock_guard<std::mutex> guard(lock);
	record2.push_back(s);
	changed.notify_all();
}

void answer_request(const char *, uint32_t dst, const Status &status)
{
	bus_answer(dst, status);
}

void log_line(int, const char *, int, const char *fmt, ...)
{
	char text[200];
	va_list ap;
	va_start(ap, fmt);
	// Text beyond 199 characters is cut to leave room for the NUL.
	std::vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	std::lock_guard<std::mutex> guard(lock);
	lines.push_back(text);
}

} // namespace ptzd
