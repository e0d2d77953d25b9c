// SPDX-License-Identifier: MIT
// "inetd": the process-wide select loop with timers and socket callbacks.
#include <utils/inetd.h>
#include <utils/list.h>
#include <utils/time.h>

#include "descriptor.h"
#include "inetd-priv.h"
#include "lock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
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
	list_head link;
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
	int32_t fd;              // -1 once deleted
	inet_socket_fn on_event; // NULL: deleted, freed by the loop
	inet_add_fds_fn add_fds;
	inet_after_select_fn after_select;
};

constexpr socklen_t kTriggerAddrLen = sizeof(sockaddr_un); // 110 on Linux
constexpr uint64_t kMaxWaitUs = 1000000;
constexpr uint64_t kMinWaitUs = 1000;
// Largest interval whose due time and period stay within 64 bits.
constexpr uint64_t kMaxIntervalMs = UINT64_MAX / 1000 / 2;

// The entries of one list by id, so that the uniqueness check of a new id
// and the lookup of a delete cost the same for ten entries or a million.
// Open addressing with linear probing over (id, entry) slots: a lookup
// reads the table only, never the entries it passes. The table doubles
// when three quarters full and halves below an eighth; the first one is
// static, so a handful of registrations allocate nothing for it.
template <typename Entry> class IdIndex {
public:
	Entry *find(int32_t id) const
	{
		for (uint32_t i = home(id, mask_); slots_[i].entry; i = (i + 1) & mask_)
			if (slots_[i].id == id)
				return slots_[i].entry;
		return nullptr;
	}

	// False only when the table is full and cannot grow (out of memory).
	bool insert(Entry *entry)
	{
		if ((count_ + 1) * 4 > (mask_ + 1) * 3 && mask_ + 1 < kMaxSlots)
			resize((mask_ + 1) * 2);
		if (count_ + 1 >= mask_ + 1) // one slot stays empty: probes end
			return false;
		place(slots_, mask_, {entry->id, entry});
		count_++;
		return true;
	}

	void remove(const Entry *entry)
	{
		uint32_t hole = home(entry->id, mask_);
		while (slots_[hole].entry != entry)
			hole = (hole + 1) & mask_;
		// Backward shift: pull up every later slot of the run whose home
		// does not lie cyclically in (hole, slot], so no probe meets a gap.
		for (uint32_t i = (hole + 1) & mask_; slots_[i].entry; i = (i + 1) & mask_) {
			uint32_t want = home(slots_[i].id, mask_);
			if (((i - want) & mask_) >= ((i - hole) & mask_)) {
				slots_[hole] = slots_[i];
				hole = i;
			}
		}
		slots_[hole] = {};
		if (--count_ * 8 < mask_ + 1 && mask_ + 1 > kInitialSlots)
			resize((mask_ + 1) / 2);
	}

private:
	struct Slot {
		int32_t id;
		Entry *entry; // NULL: empty
	};
	static constexpr uint32_t kInitialSlots = 16;
	static constexpr uint32_t kMaxSlots = 1u << 24;

	static uint32_t home(int32_t id, uint32_t mask) { return static_cast<uint32_t>(id) & mask; }

	static void place(Slot *slots, uint32_t mask, Slot slot)
	{
		uint32_t i = home(slot.id, mask);
		while (slots[i].entry)
			i = (i + 1) & mask;
		slots[i] = slot;
	}

	// Keeps the table it has when the new one cannot be allocated.
	void resize(uint32_t size)
	{
		Slot *table = initial_;
		if (size != kInitialSlots) {
			table = static_cast<Slot *>(std::calloc(size, sizeof(Slot)));
			if (!table)
				return;
		} else {
			std::memset(initial_, 0, sizeof(initial_));
		}
		for (uint32_t i = 0; i <= mask_; i++)
			if (slots_[i].entry)
				place(table, size - 1, slots_[i]);
		if (slots_ != initial_)
			std::free(slots_);
		slots_ = table;
		mask_ = size - 1;
	}

	Slot initial_[kInitialSlots] = {};
	Slot *slots_ = initial_;
	uint32_t mask_ = kInitialSlots - 1;
	uint32_t count_ = 0;
};

struct inet_state {
	list_head sockets; // newest first
	list_head timers;  // newest first
	int initialized;
	// Guards both lists, their id indexes, the timer fields below and every
	// field of the entries. Recursive: the loop thread holds it while
	// callbacks run, and callbacks may call in. Taken before any facility
	// lock of a service on the loop (DNS).
	pthread_mutex_t lock;
	pthread_mutexattr_t lock_attr;
	int trigger_fd;
	char trigger_path[32];
	IdIndex<inet_socket> socket_ids;
	IdIndex<inet_timer> timer_ids;
	// No live timer is due before this (a deleted one may have set it
	// lower): a pass that reads an earlier clock walks no timer.
	uint64_t earliest_due_us;
	// A delete marked a timer that only a walk of the list can free.
	bool timers_marked;
	// The timer walk's last clock reading, from which the next wait counts.
	uint64_t now_us;
};

inet_state state = {{}, {}, 0, PTHREAD_MUTEX_INITIALIZER, {}, -1, {}, {}, {}, UINT64_MAX, false, 0};

// Set once a wake-up datagram was sent since the loop last computed its
// wait: a burst of additions then costs one datagram, a full queue cannot
// make later wake-ups fail, and timers added while the loop runs a pass
// (which it counts in before it waits again) cost none. Cleared when the
// loop computes its wait, so a timer added after that always sends again.
// Every access is made with state.lock held, which orders them: relaxed
// (on the ARM926 a sequentially consistent access costs two barrier calls).
std::atomic<int> wake_pending{0};

// The thread in inet_start_loop, once it runs. Guarded by state.lock. Timers
// that this thread adds (from any callback) need no wake-up datagram: it
// computes each wait from earliest_due_us right before it waits.
pthread_t loop_thread;
bool loop_started;

// How the wake-up socket is bound besides trigger_path. The path's file is
// removed when the process that made it exits normally (a forked child that
// inherited it leaves it). When the socket at the path is not ours to
// replace, the wake-up socket takes the path's name in the abstract
// namespace instead, which leaves no file behind.
struct TriggerBinding {
	bool abstract;
	pid_t path_owner; // 0: no file of ours at the path
	dev_t path_dev;
	ino_t path_ino;
};
TriggerBinding trigger_binding;

sockaddr_un trigger_address()
{
	sockaddr_un addr;
	std::memset(&addr, 0, sizeof(addr));
	addr.sun_family = AF_UNIX;
	if (trigger_binding.abstract) {
		// "\0inet_triger_<pid>": sun_path[0] stays 0; the name is shorter
		// than trigger_path.
		const char *name = std::strrchr(state.trigger_path, '/') + 1;
		std::memcpy(addr.sun_path + 1, name, std::strlen(name));
	} else {
		std::strncpy(addr.sun_path, state.trigger_path, sizeof(addr.sun_path));
	}
	return addr;
}

// A fresh id in 0..INT32_MAX, unique among the entries of its index
// (deleted-but-not-yet-freed ones included). Called with state.lock held.
template <typename Entry> int32_t make_id(Entry *entry, const IdIndex<Entry> &ids)
{
	int32_t id;
	do {
		uintptr_t address = reinterpret_cast<uintptr_t>(entry) & 0x7fffffffu;
		id = static_cast<int32_t>((static_cast<uint32_t>(random()) ^ address) &
					  0x7fffffffu);
	} while (id == -1 || ids.find(id));
	return id;
}

// A zeroed entry with a fresh id, indexed but not yet in its list; NULL
// when out of memory.
template <typename Entry> Entry *alloc_entry(IdIndex<Entry> &ids)
{
	// malloc, not calloc: the callers set every field.
	auto *entry = static_cast<Entry *>(std::malloc(sizeof(Entry)));
	if (!entry)
		return nullptr;
	entry->id = make_id(entry, ids);
	if (!ids.insert(entry)) {
		std::free(entry);
		return nullptr;
	}
	return entry;
}

// Unlinks and frees an entry that a delete marked (or a once timer that ran).
template <typename Entry> void reap(Entry *entry, IdIndex<Entry> &ids)
{
	ids.remove(entry);
	list_del(&entry->link);
	std::free(entry);
}

// sock_fd_add for the loop's own passes: inline, where a call of the
// exported function goes through the PLT.
int watch_fd(int fd, int max_fd, fd_set *read_set)
{
	if (fd <= 0 || fd >= FD_SETSIZE)
		return max_fd;
	FD_SET(fd, read_set);
	return fd > max_fd ? fd : max_fd;
}

// Socket walk before select: reap deleted entries, collect descriptors.
int prepare_sockets(fd_set *read_set, fd_set *write_set)
{
	int max_fd = -1;
	list_head *pos, *next;
	list_for_each_safe(pos, next, &state.sockets) {
		auto *s = list_entry(pos, inet_socket, link);
		if (!s->on_event) {
			reap(s, state.socket_ids);
			continue;
		}
		max_fd = watch_fd(s->fd, max_fd, read_set);
		if (s->add_fds)
			max_fd = s->add_fds(max_fd, read_set, write_set);
	}
	return max_fd;
}

void dispatch_sockets(fd_set *read_set, fd_set *write_set)
{
	list_head *pos, *next;
	list_for_each_safe(pos, next, &state.sockets) {
		auto *s = list_entry(pos, inet_socket, link);
		if (!s->on_event) {
			reap(s, state.socket_ids);
			continue;
		}
		int fd = s->fd;
		if (fd > 0 && fd < FD_SETSIZE &&
		    (FD_ISSET(fd, read_set) || FD_ISSET(fd, write_set)))
			s->on_event(fd);
		// An entry that its own callback just deleted gets no after_select:
		// its owner may already have released what the callback uses.
		if (s->on_event && s->after_select)
			s->after_select(read_set);
	}
}

// Waits in select for the watched descriptors and drains the wake-up
// socket. Returns select's result, or -1 when there is nothing to watch.
int wait_for_events(int max_fd, fd_set *read_set, fd_set *write_set, uint64_t wait_us)
{
	if (max_fd <= 0)
		return -1;
	timeval wait = {static_cast<time_t>(wait_us / 1000000),
			static_cast<suseconds_t>(wait_us % 1000000)};
	int ready = select(max_fd + 1, read_set, write_set, nullptr, &wait);
	if (ready > 0 && state.trigger_fd != -1 && FD_ISSET(state.trigger_fd, read_set)) {
		char drain[32];
		recv(state.trigger_fd, drain, sizeof(drain), 0);
	}
	return ready;
}

void note_due(uint64_t due_us)
{
	state.earliest_due_us = std::min(state.earliest_due_us, due_us);
}

// Runs due timers and frees marked ones. The clock is read once; after
// callbacks ran it is read again only where the answer depends on it: a
// repeating timer (its burst's count and next grid point are exact however
// long the callbacks took), a timer the older reading finds not yet due,
// and the end of the walk, from which the next wait counts. A one-shot
// timer that the older reading finds due is due. With nothing due and
// nothing marked the list is not walked at all.
void run_timers()
{
	uint64_t now = torv_get_us();
	state.now_us = now;
	if (now < state.earliest_due_us && !state.timers_marked)
		return;
	// Rebuilt from the entries that stay; timers added by callbacks during
	// the walk fold theirs in as they are added.
	state.earliest_due_us = UINT64_MAX;
	state.timers_marked = false;
	bool stale = false; // callbacks ran since now was read
	list_head *pos, *next;
	list_for_each_safe(pos, next, &state.timers) {
		auto *t = list_entry(pos, inet_timer, link);
		if (!t->fn) {
			reap(t, state.timer_ids);
			continue;
		}
		if (stale && (t->mode == INET_TIMER_REPEAT || now < t->due_us)) {
			now = torv_get_us();
			stale = false;
		}
		if (now < t->due_us) {
			note_due(t->due_us);
			continue;
		}
		uint64_t calls = 1;
		if (t->mode == INET_TIMER_REPEAT) {
			uint64_t lateness = now - t->due_us;
			uint64_t period = t->interval_ms * 1000;
			calls = lateness / period + 1;
			t->due_us = now + period - lateness % period;
			note_due(t->due_us);
		}
		for (uint64_t i = 0; i < calls && t->fn; i++)
			t->fn(t->arg);
		stale = true;
		if (t->mode == INET_TIMER_ONCE)
			reap(t, state.timer_ids);
	}
	state.now_us = stale ? torv_get_us() : now;
}

// The wait until the earliest due time, from the timer walk's last clock
// reading: at least 1 ms (the loop's resolution), at most 1 s.
uint64_t wait_until_due()
{
	uint64_t due = state.earliest_due_us;
	uint64_t wait = due > state.now_us ? due - state.now_us : 0;
	return std::clamp(wait, kMinWaitUs, kMaxWaitUs);
}

// Ends a wait of the loop thread in select, so that it recomputes its wait.
void wake_loop()
{
	if (state.trigger_fd < 0 || wake_pending.exchange(1, std::memory_order_relaxed))
		return;
	sockaddr_un addr = trigger_address();
	char wake = ' ';
	if (sendto(state.trigger_fd, &wake, 1, 0, reinterpret_cast<sockaddr *>(&addr),
		   kTriggerAddrLen) != 1)
		wake_pending.store(0, std::memory_order_relaxed);
}

void trigger_setup_failed(const char *message)
{
	std::puts(message);
	if (state.trigger_fd != -1)
		close(state.trigger_fd);
	state.trigger_fd = -1;
	std::puts("init timer_triger_fd error.");
}

// What the bind found at the path: a socket that nobody serves (a connect
// is refused), another user's socket (made owner-only, it forbids a
// connect, served or not), or anything else, which is left alone.
enum class AtPath { Kept, Stale, OtherUsers };

AtPath socket_at(const sockaddr_un &addr)
{
	struct stat st;
	if (lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode))
		return AtPath::Kept;
	int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (probe < 0)
		return AtPath::Kept;
	AtPath at = AtPath::Kept;
	if (connect(probe, reinterpret_cast<const sockaddr *>(&addr), kTriggerAddrLen) != 0) {
		if (errno == ECONNREFUSED)
			at = AtPath::Stale;
		else if (errno == EACCES && st.st_uid != geteuid())
			at = AtPath::OtherUsers;
	}
	close(probe);
	return at;
}

// Binds to the path and notes the file made there, for its removal at exit.
bool bind_trigger_path(const sockaddr_un &addr)
{
	if (bind(state.trigger_fd, reinterpret_cast<const sockaddr *>(&addr), kTriggerAddrLen) != 0)
		return false;
	struct stat st;
	if (lstat(addr.sun_path, &st) == 0) {
		trigger_binding.path_owner = getpid();
		trigger_binding.path_dev = st.st_dev;
		trigger_binding.path_ino = st.st_ino;
	}
	return true;
}

// An abstract name has no file mode to keep other local users out, so the
// socket is connected to itself: it then takes datagrams from itself only.
bool bind_trigger_abstract()
{
	trigger_binding.abstract = true;
	sockaddr_un addr = trigger_address();
	auto *address = reinterpret_cast<const sockaddr *>(&addr);
	if (bind(state.trigger_fd, address, kTriggerAddrLen) == 0 &&
	    connect(state.trigger_fd, address, kTriggerAddrLen) == 0)
		return true;
	trigger_binding.abstract = false;
	return false;
}

// Binds the wake-up socket with owner-only permissions, so that no other
// local user can flood the loop. The bound path takes the socket's own mode
// (less the umask), so the mode is set on the socket first and the
// process-wide umask is never touched. A path left by a dead process that
// had our pid is removed and the bind tried again. A socket there that is
// not ours to replace (another user's, or a stale one that a sticky /tmp
// keeps us from removing) is left alone and the socket takes the abstract
// name. Anything else (a live loop of ours in another pid namespace that
// shares /tmp, a regular file) is left alone and the bind fails.
bool bind_trigger_socket(const sockaddr_un &addr)
{
	if (fchmod(state.trigger_fd, S_IRUSR | S_IWUSR) != 0)
		return false;
	if (bind_trigger_path(addr))
		return true;
	if (errno != EADDRINUSE)
		return false;
	switch (socket_at(addr)) {
	case AtPath::Stale:
		if (unlink(addr.sun_path) == 0 || errno == ENOENT)
			return bind_trigger_path(addr);
		return bind_trigger_abstract();
	case AtPath::OtherUsers:
		return bind_trigger_abstract();
	case AtPath::Kept:
		break;
	}
	return false;
}

// At a normal exit of the process that bound it, the path's file goes,
// unless it is no longer the file that the bind made.
__attribute__((destructor)) void remove_trigger_path()
{
	struct stat st;
	if (trigger_binding.path_owner == 0 || trigger_binding.path_owner != getpid() ||
	    lstat(state.trigger_path, &st) != 0 || st.st_dev != trigger_binding.path_dev ||
	    st.st_ino != trigger_binding.path_ino)
		return;
	unlink(state.trigger_path);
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
	state.trigger_fd = utils::above_standard_descriptors(socket(AF_UNIX, SOCK_DGRAM, 0));
	if (state.trigger_fd < 0) {
		trigger_setup_failed("create sock failed!");
		return -1;
	}
	int flags = fcntl(state.trigger_fd, F_GETFL, 0);
	if (flags < 0 || fcntl(state.trigger_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
		trigger_setup_failed("udp set nonblock socket failed!");
		return -1;
	}
	if (bind_trigger_socket(addr))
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
	uint64_t wait_us = kMinWaitUs; // the first pass
	for (;;) {
		fd_set read_set, write_set;
		FD_ZERO(&read_set);
		FD_ZERO(&write_set);
		int max_fd;
		{
			utils::Lock guard(state.lock);
			max_fd = prepare_sockets(&read_set, &write_set);
			// Counts in the timers that add_fds callbacks just added.
			wait_us = std::min(wait_us, wait_until_due());
			wake_pending.store(0, std::memory_order_relaxed);
		}
		if (state.trigger_fd != -1)
			max_fd = watch_fd(state.trigger_fd, max_fd, &read_set);
		int ready = wait_for_events(max_fd, &read_set, &write_set, wait_us);
		{
			utils::Lock guard(state.lock);
			if (ready > 0)
				dispatch_sockets(&read_set, &write_set);
			run_timers();
			wait_us = wait_until_due();
		}
		// A failed wait returned at once: sleep instead.
		if (ready < 0)
			usleep(static_cast<useconds_t>(wait_us));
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
	auto *t = alloc_entry(state.timer_ids);
	if (!t)
		return -1;
	t->fn = fn;
	t->arg = arg;
	t->mode = mode;
	t->interval_ms = interval_ms;
	t->due_us = torv_get_us() + interval_ms * 1000;
	list_add(&t->link, &state.timers);
	note_due(t->due_us);
	// Every addition from another thread makes the loop pass once more
	// after it, also for a timer due later than the earliest: services
	// (DNS) register a socket together with a timer, and rely on that pass
	// to start watching the socket.
	if (!loop_started || !pthread_equal(loop_thread, pthread_self()))
		wake_loop();
	return t->id;
}

int inet_add_timer(inet_timer_fn fn, void *arg, uint32_t interval_s, int mode)
{
	return inet_add_high_precision_timer(fn, arg, static_cast<uint64_t>(interval_s) * 1000,
					     mode);
}

int inet_del_timer(int id)
{
	if (!state.initialized)
		return -1;
	utils::Lock guard(state.lock);
	inet_timer *t = state.timer_ids.find(id);
	if (!t)
		return -1;
	t->fn = nullptr;
	state.timers_marked = true;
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
		if (list_entry(pos, inet_socket, link)->fd == fd) {
			std::printf("inet_add_socket():sock %d add failed, duplicate.\n", fd);
			return -1;
		}
	}
	auto *s = alloc_entry(state.socket_ids);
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
	inet_socket *s = state.socket_ids.find(id);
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
	return watch_fd(fd, max_fd, read_set);
}

} // extern "C"
