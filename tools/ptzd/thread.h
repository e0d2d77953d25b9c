// SPDX-License-Identifier: MIT
// The daemon's own threads (axis workers, preset writer) only make device
// and file calls and send: a small stack does.
#pragma once

#include <cstddef>
#include <pthread.h>

namespace ptzd {

constexpr size_t kThreadStack = 64 * 1024;

inline bool start_thread(pthread_t *thread, void *(*body)(void *), void *arg)
{
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	pthread_attr_setstacksize(&attr, kThreadStack);
	int rc = pthread_create(thread, &attr, body, arg);
	pthread_attr_destroy(&attr);
	return rc == 0;
}

} // namespace ptzd
