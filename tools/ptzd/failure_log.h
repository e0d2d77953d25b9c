// SPDX-License-Identifier: MIT
// A failure line that could repeat with every message, let through at most
// once per quiet time; the next one says how many were left out.
#pragma once

#include <cstdint>
#include <pthread.h>

namespace ptzd {

class FailureLog {
public:
	explicit FailureLog(uint64_t quiet_ms) : quiet_ms_(quiet_ms) {}
	// True when a line may go out at now_ms (monotonic); *left_out is then
	// the number of lines that did not since the last one. Any thread.
	bool admit(uint64_t now_ms, unsigned *left_out)
	{
		pthread_mutex_lock(&lock_);
		bool admit = !logged_ || now_ms - last_ms_ >= quiet_ms_;
		if (admit) {
			*left_out = left_out_;
			left_out_ = 0;
			last_ms_ = now_ms;
			logged_ = true;
		} else {
			left_out_++;
		}
		pthread_mutex_unlock(&lock_);
		return admit;
	}

private:
	const uint64_t quiet_ms_;
	pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
	bool logged_ = false;
	uint64_t last_ms_ = 0;
	unsigned left_out_ = 0;
};

} // namespace ptzd
