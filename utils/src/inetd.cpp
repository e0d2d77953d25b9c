// SPDX-License-Identifier: MIT
// "inetd": the process-wide select loop with timers and socket callbacks.
#include <utils/inetd.h>
#include <utils/list.h>
#include <utils/time.h>

#include "inetd-priv.h"
#include "lock.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct inet_timer {
	list_head link; // first member: the node's address is the record's
	int32_t id;
	int32_t mode;
	uint64_t interval_ms;
	uint64_t due_us;
	inet_timer_fn fn; // NULL: deleted, freed by the loop
	void *arg;
};

struct inet_socket {
	list_head link;
	int32_t id;
	int32_t fd; // -1 once deleted
	inet_socket_fn on_event; // NULL: deleted, freed by the loop
	inet_add_fds_fn add_fds;
	inet_after_select_fn after_select;
};

constexpr socklen_t kTriggerAddrLen = sizeof(sockaddr_un); // 110 on Linux
constexpr uint64_t kMaxWaitUs = 1000000;
constexpr uint64_t kMinWaitUs = 1000;
// Largest interval whose due time and period stay within 64 bits.
constexpr uint64_t kMaxIntervalMs = UINT64_MAX / 1000 / 2;

struct inet_state {
	list_head sockets; // newest first
	list_head timers;  // newest first
	int initialized;
	// Guards both lists and every field of their entries. Recursive: the
	// loop thread holds it while callbacks run, and callbacks may call in.
	// Taken before any facility lock of a service on the loop (DNS).
	pthread_mutex_t lock;
	pthread_mutexattr_t lock_attr;
	int trigger_fd;
	char trigger_path[32];
};

inet_state state = {{}, {}, 0, PTHREAD_MUTEX_INITIALIZER, {}, -1, {}};

// Set while a wake-up datagram is queued and not yet drained: a burst of
// additions then costs one datagram, and a full queue cannot make later
// wake-ups fail. Cleared by the loop when it drains, before its timer walk,
// so a timer added after the walk has begun always sends again.
std::atomic<int> wake_pending{0};

// The thread in inet_start_loop, once it runs. Guarded by state.lock.
pthread_t loop_thread;
bool loop_started;
// Earliest due time of the timers that the loop thread itself added during
// this pass (from a callback). The timer walk may already be past them, so
// the next wait counts them in; the loop needs no wake-up datagram to
// itself. Guarded by state.lock.
uint64_t due_added_by_loop = UINT64_MAX;

sockaddr_un trigger_address()
{
	sockaddr_un addr;
	std::memset(&addr, 0, sizeof(addr));
	addr.sun_family = AF_UNIX;
	std::strncpy(addr.sun_path, state.trigger_path, sizeof(addr.sun_path));
	return addr;
}

// Deleted-but-not-yet-freed entries count too: ids stay unique among them.
template <typename Entry> Entry *find_by_id(list_head *list, int32_t id)
{
	list_head *pos;
	list_for_each(pos, list)
		if (reinterpret_cast<Entry *>(pos)->id == id)
			return reinterpret_cast<Entry *>(pos);
	return nullptr;
}

// A fresh id in 0..INT32_MAX, unique within the entry's list.
template <typename Entry> int32_t make_id(Entry *entry, list_head *list)
{
	int32_t id;
	do {
		uintptr_t address = reinterpret_cast<uintptr_t>(entry) & 0x7fffffffu;
		id = static_cast<int32_t>((static_cast<uint32_t>(random()) ^ address) & 0x7fffffffu);
	} while (id == -1 || find_by_id<Entry>(list, id));
	return id;
}

// A zeroed entry with a fresh id, not yet linked; NULL when out of memory.
template <typename Entry> Entry *alloc_entry(list_head *list)
{
	auto *entry = static_cast<Entry *>(std::calloc(1, sizeof(Entry)));
	if (entry)
		entry->id = make_id(entry, list);
	return entry;
}

// Unlinks and frees an entry that a delete marked (or a once timer that ran).
template <typename Entry> void reap(Entry *entry)
{
	list_del(&entry->link);
	std::free(entry);
}

// Socket walk before select: reap deleted entries, collect descriptors.
int prepare_sockets(fd_set *read_set, fd_set *write_set)
{
	int max_fd = -1;
	list_head *pos, *next;
	list_for_each_safe(pos, next, &state.sockets) {
		auto *s = reinterpret_cast<inet_socket *>(pos);
		if (!s->on_event) {
			reap(s);
			continue;
		}
		max_fd = sock_fd_add(s->fd, max_fd, read_set);
		if (s->add_fds)
			max_fd = s->add_fds(max_fd, read_set, write_set);
	}
	return max_fd;
}

void dispatch_sockets(fd_set *read_set, fd_set *write_set)
{
	list_head *pos, *next;
	list_for_each_safe(pos, next, &state.sockets) {
		auto *s = reinterpret_cast<inet_socket *>(pos);
		if (!s->on_event) {
			reap(s);
			continue;
		}
		int fd = s->fd;
		if (fd > 0 && fd < FD_SETSIZE && (FD_ISSET(fd, read_set) || FD_ISSET(fd, write_set)))
			s->on_event(fd);
		// An entry that its own callback just deleted gets no after_select:
		// its owner may already have released what the callback uses.
		if (s->on_event && s->after_select)
			s->after_select(read_set);
	}
}

// Runs due timers; returns the wait until the nearest one (at most 1 s).
uint64_t run_timers()
{
	uint64_t wait = kMaxWaitUs;
	list_head *pos, *next;
	list_for_each_safe(pos, next, &state.timers) {
		auto *t = reinterpret_cast<inet_timer *>(pos);
		uint64_t now = torv_get_us();
		if (!t->fn) {
			reap(t);
			continue;
		}
		if (now < t->due_us) {
			wait = std::min(wait, t->due_us - now);
			continue;
		}
		uint64_t calls = 1;
		if (t->mode == INET_TIMER_REPEAT) {
			uint64_t lateness = now - t->due_us;
			uint64_t period = t->interval_ms * 1000;
			uint64_t rest = period - lateness % period;
			calls = lateness / period + 1;
			t->due_us = now + rest;
			wait = std::min(wait, rest);
		}
		for (uint64_t i = 0; i < calls && t->fn; i++)
			t->fn(t->arg);
		if (t->mode == INET_TIMER_ONCE)
			reap(t);
	}
	if (due_added_by_loop != UINT64_MAX) {
		uint64_t now = torv_get_us();
		wait = std::min(wait, due_added_by_loop > now ? due_added_by_loop - now : 0);
		due_added_by_loop = UINT64_MAX;
	}
	return wait < kMinWaitUs ? kMinWaitUs : wait;
}

void trigger_setup_failed(const char *message)
{
	std::puts(message);
	if (state.trigger_fd != -1)
		close(state.trigger_fd);
	state.trigger_fd = -1;
	std::puts("init timer_triger_fd error.");
}

} // namespace

namespace utils {

void inet_lock()
{
	pthread_mutex_lock(&state.lock);
}

void inet_unlock()
{
	pthread_mutex_unlock(&state.lock);
}

} // namespace utils

extern "C" {

int inet_init(void)
{
	if (state.initialized) {
		std::puts("inetd has been initialized.");
		return 0;
	}
	INIT_LIST_HEAD(&state.sockets);
	INIT_LIST_HEAD(&state.timers);
	pthread_mutexattr_init(&state.lock_attr);
	pthread_mutexattr_settype(&state.lock_attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(&state.lock, &state.lock_attr);
	state.initialized = 1;
	if (state.trigger_fd > 0)
		return 0;

	std::snprintf(state.trigger_path, sizeof(state.trigger_path), "/tmp/inet_triger_%d",
		      static_cast<int>(getpid()));
	sockaddr_un addr = trigger_address();
	state.trigger_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
	if (state.trigger_fd < 0) {
		trigger_setup_failed("create sock failed!");
		return -1;
	}
	int flags = fcntl(state.trigger_fd, F_GETFL, 0);
	if (flags < 0 || fcntl(state.trigger_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
		trigger_setup_failed("udp set nonblock socket failed!");
		return -1;
	}
	// A path left by a dead process that had our pid would fail the bind
	// for ever; the path is ours by its name, so remove it first.
	unlink(state.trigger_path);
	// Owner-only socket: no other local user can flood the loop.
	mode_t old_mask = umask(077);
	int rc = bind(state.trigger_fd, reinterpret_cast<sockaddr *>(&addr), kTriggerAddrLen);
	umask(old_mask);
	if (rc == 0)
		return 0;
	trigger_setup_failed("udp set bind socket failed!");
	return -1;
}

void inet_start_loop(void)
{
	prctl(PR_SET_NAME, "inet_loop", 0, 0, 0);
	{
		utils::Lock guard(state.lock);
		loop_thread = pthread_self();
		loop_started = true;
	}
	timeval wait = {0, 1000};
	for (;;) {
		fd_set read_set, write_set;
		FD_ZERO(&read_set);
		FD_ZERO(&write_set);
		int max_fd;
		{
			utils::Lock guard(state.lock);
			max_fd = prepare_sockets(&read_set, &write_set);
		}
		if (state.trigger_fd != -1)
			max_fd = sock_fd_add(state.trigger_fd, max_fd, &read_set);

		bool wait_failed = true;
		if (max_fd > 0) {
			int ready = select(max_fd + 1, &read_set, &write_set, nullptr, &wait);
			wait_failed = ready < 0;
			if (ready > 0) {
				if (state.trigger_fd != -1 && FD_ISSET(state.trigger_fd, &read_set)) {
					char drain[32];
					recv(state.trigger_fd, drain, sizeof(drain), 0);
					wake_pending.store(0);
				}
				utils::Lock guard(state.lock);
				dispatch_sockets(&read_set, &write_set);
			}
		}
		uint64_t next_wait;
		{
			utils::Lock guard(state.lock);
			next_wait = run_timers();
		}
		wait.tv_sec = static_cast<time_t>(next_wait / 1000000);
		wait.tv_usec = static_cast<suseconds_t>(next_wait % 1000000);
		if (wait_failed)
			usleep(static_cast<useconds_t>(next_wait));
	}
}

int inet_add_high_precision_timer(inet_timer_fn fn, void *arg, uint64_t interval_ms, int mode)
{
	if (interval_ms == 0 || interval_ms > kMaxIntervalMs || !fn ||
	    (mode != INET_TIMER_REPEAT && mode != INET_TIMER_ONCE))
		return -1;
	if (!state.initialized)
		return -1;
	utils::Lock guard(state.lock);
	auto *t = alloc_entry<inet_timer>(&state.timers);
	if (!t)
		return -1;
	t->fn = fn;
	t->arg = arg;
	t->mode = mode;
	t->interval_ms = interval_ms;
	t->due_us = torv_get_us() + interval_ms * 1000;
	list_add(&t->link, &state.timers);
	if (loop_started && pthread_equal(loop_thread, pthread_self()))
		due_added_by_loop = std::min(due_added_by_loop, t->due_us);
	else if (state.trigger_fd >= 0 && !wake_pending.exchange(1)) {
		sockaddr_un addr = trigger_address();
		char wake = ' ';
		if (sendto(state.trigger_fd, &wake, 1, 0, reinterpret_cast<sockaddr *>(&addr),
			   kTriggerAddrLen) != 1)
			wake_pending.store(0);
	}
	return t->id;
}

int inet_add_timer(inet_timer_fn fn, void *arg, uint32_t interval_s, int mode)
{
	return inet_add_high_precision_timer(fn, arg, static_cast<uint64_t>(interval_s) * 1000, mode);
}

int inet_del_timer(int id)
{
	if (!state.initialized)
		return -1;
	utils::Lock guard(state.lock);
	inet_timer *t = find_by_id<inet_timer>(&state.timers, id);
	if (!t)
		return -1;
	t->fn = nullptr;
	return 0;
}

int inet_add_socket(int fd, inet_socket_fn on_event, inet_add_fds_fn add_fds,
		    inet_after_select_fn after_select)
{
	// Descriptor 0 is never watched and one past the fd_set would be
	// written out of bounds: refuse both rather than register a dead entry.
	if (fd <= 0 || fd >= FD_SETSIZE || !on_event || !state.initialized)
		return -1;
	utils::Lock guard(state.lock);
	list_head *pos;
	list_for_each(pos, &state.sockets) {
		if (reinterpret_cast<inet_socket *>(pos)->fd == fd) {
			std::printf("inet_add_socket():sock %d add failed, duplicate.\n", fd);
			return -1;
		}
	}
	auto *s = alloc_entry<inet_socket>(&state.sockets);
	if (!s)
		return -1;
	s->fd = fd;
	s->on_event = on_event;
	s->add_fds = add_fds;
	s->after_select = after_select;
	list_add(&s->link, &state.sockets);
	return s->id;
}

int inet_del_socket(int id)
{
	if (!state.initialized)
		return -1;
	utils::Lock guard(state.lock);
	inet_socket *s = find_by_id<inet_socket>(&state.sockets, id);
	if (!s)
		return -1;
	s->fd = -1;
	s->on_event = nullptr;
	return 0;
}

int inetd_debug(const char *func, int line, const char *fmt, ...)
{
	if (!func || !fmt)
		return -1;
	char text[500];
	std::memset(text, 0, sizeof(text));
	va_list ap;
	va_start(ap, fmt);
	std::vsnprintf(text, sizeof(text) - 1, fmt, ap);
	va_end(ap);
	std::printf("[%s()]:[%d]:%s", func, line, text);
	return 0;
}

int sock_fd_add(int fd, int max_fd, fd_set *read_set)
{
	if (fd <= 0 || fd >= FD_SETSIZE)
		return max_fd;
	FD_SET(fd, read_set);
	return fd > max_fd ? fd : max_fd;
}

} // extern "C"
