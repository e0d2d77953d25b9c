/* SPDX-License-Identifier: MIT */
// RAII guard for the POSIX mutexes of libutils' facilities.
#pragma once

#include <pthread.h>

namespace utils {

class Lock {
public:
	explicit Lock(pthread_mutex_t &mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
	~Lock() { pthread_mutex_unlock(&mutex_); }
	Lock(const Lock &) = delete;
	Lock &operator=(const Lock &) = delete;

private:
	pthread_mutex_t &mutex_;
};

// A recursive mutex in static storage, one per Tag type, made on its first
// use from whichever thread comes first. POSIX has no static initialiser
// for a recursive mutex (PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP is glibc's
// alone).
template <typename Tag> pthread_mutex_t &static_recursive_mutex()
{
	static pthread_once_t once = PTHREAD_ONCE_INIT;
	static pthread_mutex_t mutex;
	pthread_once(&once, [] {
		pthread_mutexattr_t attr;
		pthread_mutexattr_init(&attr);
		pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
		pthread_mutex_init(&mutex, &attr);
		pthread_mutexattr_destroy(&attr);
	});
	return mutex;
}

} // namespace utils
