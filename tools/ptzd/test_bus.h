// SPDX-License-Identifier: MIT
// The bus of the worker tests: answers and announcements are recorded, not
// sent, and log lines are kept.
#pragma once

#include "client.h"
#include "protocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Sent {
	bool announcement;
	uint32_t dst; // answers only
	ptzd::Status status;
};

// Version 2: answers and announcements as the client library reads them.
struct Sent2 {
	bool announcement;
	uint32_t dst; // answers only
	ptzc_answer answer;
	ptzc_event event;
};

std::vector<Sent> sent();
std::vector<Sent2> sent2();
bool wait_for2(const std::function<bool(const std::vector<Sent2> &)> &done);
std::vector<std::string> log_lines();
void clear_sent();
// Waits until done(everything sent so far) holds; false after a minute.
bool wait_for(const std::function<bool(const std::vector<Sent> &)> &done);

// The answers to request mid with token, and the announcements of motions
// started with token, in the order sent.
std::vector<ptzd::Status> answers(const std::vector<Sent> &s, uint16_t mid, uint16_t token);
std::vector<ptzd::Status> announcements(const std::vector<Sent> &s, uint16_t token);
