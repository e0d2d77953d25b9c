/* SPDX-License-Identifier: MIT */
// Loop internals that services on the loop (DNS) need; not exported.
#pragma once

namespace utils {

// Takes and releases the loop's recursive lock. A service whose own lock is
// taken inside the loop lock on the loop thread takes this one first on
// every other thread, so both locks are always taken in one order.
void inet_lock();
void inet_unlock();

class InetLock {
public:
	InetLock() { inet_lock(); }
	~InetLock() { inet_unlock(); }
	InetLock(const InetLock &) = delete;
	InetLock &operator=(const InetLock &) = delete;
};

} // namespace utils
