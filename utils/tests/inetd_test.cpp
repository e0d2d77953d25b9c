// SPDX-License-Identifier: MIT
// Event loop behaviour on a controlled clock. The test binary interposes
// clock_gettime, select and usleep: the loop thread parks in select, and
// each step() lets exactly one pass run at a time chosen by the test, so
// timer grids, bursts and waits are checked without sleeping.
#include <utils/inetd.h>
#include <utils/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Never destroyed: the loop thread is still parked on them when main returns.
std::mutex &driver_mutex = *new std::mutex;
std::condition_variable &driver_cv = *new std::condition_variable;
uint64_t fake_now_us = 1000000000; // the monotonic clock the library sees
unsigned arrivals;                 // times the loop reached select
bool released;
uint64_t last_wait_us;
std::atomic<std::thread::id> loop_thread; // set after the thread has started
unsigned loop_clock_reads;                // monotonic clock reads of the loop thread

using select_fn = int (*)(int, fd_set *, fd_set *, fd_set *, timeval *);

} // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec *ts)
{
	if (clock != CLOCK_MONOTONIC) {
		using fn = int (*)(clockid_t, struct timespec *);
		static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "clock_gettime"));
		return real(clock, ts);
	}
	std::lock_guard<std::mutex> guard(driver_mutex);
	if (std::this_thread::get_id() == loop_thread)
		loop_clock_reads++;
	ts->tv_sec = static_cast<time_t>(fake_now_us / 1000000);
	ts->tv_nsec = static_cast<long>(fake_now_us % 1000000 * 1000);
	return 0;
}

extern "C" int select(int nfds, fd_set *r, fd_set *w, fd_set *e, timeval *timeout)
{
	static select_fn real = reinterpret_cast<select_fn>(dlsym(RTLD_NEXT, "select"));
	if (std::this_thread::get_id() != loop_thread)
		return real(nfds, r, w, e, timeout);
	{
		std::unique_lock<std::mutex> lock(driver_mutex);
		last_wait_us = static_cast<uint64_t>(timeout->tv_sec) * 1000000 +
			       static_cast<uint64_t>(timeout->tv_usec);
		arrivals++;
		driver_cv.notify_all();
		driver_cv.wait(lock, [] { return released; });
		released = false;
	}
	timeval now = {0, 0};
	return real(nfds, r, w, e, &now);
}

std::atomic<int> wake_sends{0};

extern "C" ssize_t sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *to,
			  socklen_t to_len)
{
	using fn = ssize_t (*)(int, const void *, size_t, int, const struct sockaddr *, socklen_t);
	static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "sendto"));
	if (to && to->sa_family == AF_UNIX)
		wake_sends++;
	return real(fd, buf, len, flags, to, to_len);
}

extern "C" int usleep(useconds_t)
{
	return 0;
}

namespace {

// Lets one loop pass run at time now_us; returns the wait the loop then
// asks select for (what the next pass would sleep).
uint64_t step(uint64_t now_us)
{
	std::unique_lock<std::mutex> lock(driver_mutex);
	driver_cv.wait(lock, [] { return arrivals > 0; });
	unsigned target = arrivals + 1;
	fake_now_us = now_us;
	released = true;
	driver_cv.notify_all();
	driver_cv.wait(lock, [&] { return arrivals >= target; });
	return last_wait_us;
}

uint64_t now()
{
	std::lock_guard<std::mutex> guard(driver_mutex);
	return fake_now_us;
}

// What callbacks did, in order.
std::vector<std::string> events;
std::mutex events_mutex;

void record(const std::string &what)
{
	std::lock_guard<std::mutex> guard(events_mutex);
	events.push_back(what);
}

std::vector<std::string> take_events()
{
	std::lock_guard<std::mutex> guard(events_mutex);
	return std::exchange(events, {});
}

void count_tick(void *arg)
{
	++*static_cast<int *>(arg);
}

class Environment : public ::testing::Environment {
public:
	void SetUp() override
	{
		// A stale wake-up path left by a dead process with our pid.
		std::string path = "/tmp/inet_triger_" + std::to_string(getpid());
		int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
		sockaddr_un addr{};
		addr.sun_family = AF_UNIX;
		std::strcpy(addr.sun_path, path.c_str());
		unlink(path.c_str());
		ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
		close(stale);

		ASSERT_EQ(inet_init(), 0);
		std::thread t(inet_start_loop);
		loop_thread = t.get_id();
		t.detach();
		step(now()); // the loop is parked in select from here on
	}
};

const auto *environment = ::testing::AddGlobalTestEnvironment(new Environment);

TEST(InetInit, SecondCallSaysSoAndKeepsTheWakeUpSocket)
{
	testing::internal::CaptureStdout();
	EXPECT_EQ(inet_init(), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "inetd has been initialized.\n");
}

TEST(InetInit, WakeUpPathReplacedStaleOneAndIsOwnerOnly)
{
	std::string path = "/tmp/inet_triger_" + std::to_string(getpid());
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_TRUE(S_ISSOCK(st.st_mode));
	EXPECT_EQ(st.st_mode & 077, 0u);
}

struct TimerArgs {
	const char *name;
	bool null_fn;
	uint64_t interval_ms;
	int mode;
};

class TimerRefused : public ::testing::TestWithParam<TimerArgs> {};

TEST_P(TimerRefused, ReturnsMinusOne)
{
	const TimerArgs &a = GetParam();
	int calls = 0;
	EXPECT_EQ(inet_add_high_precision_timer(a.null_fn ? nullptr : count_tick, &calls,
						a.interval_ms, a.mode),
		  -1);
	step(now() + a.interval_ms * 1000 + 1000000);
	EXPECT_EQ(calls, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arguments, TimerRefused, ::testing::Values(
	TimerArgs{"ZeroInterval", false, 0, INET_TIMER_ONCE},
	TimerArgs{"NullCallback", true, 10, INET_TIMER_ONCE},
	TimerArgs{"ModeZero", false, 10, 0},
	TimerArgs{"ModeTwo", false, 10, 2},
	// due_us = now + interval x 1000 would wrap, and the period with it
	TimerArgs{"WrappingInterval", false, UINT64_MAX / 1000 + 1, INET_TIMER_REPEAT}),
	[](const auto &info) { return std::string(info.param.name); });
// clang-format on

struct BurstCase {
	const char *name;
	uint64_t interval_ms;
	uint64_t late_ms;      // how long after the due time the loop looks
	int calls;             // callbacks in that pass
	uint64_t next_wait_us; // until the next grid point
};

class RepeatTimer : public ::testing::TestWithParam<BurstCase> {};

TEST_P(RepeatTimer, CatchesUpOnItsGrid)
{
	const BurstCase &c = GetParam();
	int calls = 0;
	uint64_t start = now();
	int id =
		inet_add_high_precision_timer(count_tick, &calls, c.interval_ms, INET_TIMER_REPEAT);
	ASSERT_GE(id, 0);
	uint64_t due = start + c.interval_ms * 1000;
	uint64_t wait = step(due + c.late_ms * 1000);
	EXPECT_EQ(calls, c.calls);
	EXPECT_EQ(wait, c.next_wait_us);
	// The next pass on the grid point gives exactly one more call.
	step(due + c.late_ms * 1000 + c.next_wait_us);
	EXPECT_EQ(calls, c.calls + 1);
	EXPECT_EQ(inet_del_timer(id), 0);
	step(now() + c.interval_ms * 1000 * 3);
	EXPECT_EQ(calls, c.calls + 1);
	EXPECT_EQ(inet_del_timer(id), -1); // freed by that pass
}

INSTANTIATE_TEST_SUITE_P(Grid, RepeatTimer,
			 ::testing::Values(BurstCase{"OnTime", 100, 0, 1, 100000},
					   BurstCase{"Late350ms", 100, 350, 4, 50000},
					   BurstCase{"LateExactlyTwoPeriods", 100, 200, 3, 100000},
					   BurstCase{"LateUnderOnePeriod", 250, 10, 1, 240000}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(OnceTimer, FiresOnceThenIsGone)
{
	int calls = 0;
	uint64_t start = now();
	int id = inet_add_high_precision_timer(count_tick, &calls, 20, INET_TIMER_ONCE);
	ASSERT_GE(id, 0);
	step(start + 19999);
	EXPECT_EQ(calls, 0);
	step(start + 500000); // late by much more than one interval: still one call
	EXPECT_EQ(calls, 1);
	step(start + 1000000);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(inet_del_timer(id), -1);
}

TEST(OnceTimer, SecondsIntervalIsThousandsOfMilliseconds)
{
	int calls = 0;
	uint64_t start = now();
	ASSERT_GE(inet_add_timer(count_tick, &calls, 3, INET_TIMER_ONCE), 0);
	step(start + 2999999);
	EXPECT_EQ(calls, 0);
	step(start + 3000000);
	EXPECT_EQ(calls, 1);
}

// A repeat timer that deletes itself on its first call.
struct SelfDeleting {
	int id = -1;
	int calls = 0;
};

void delete_self(void *arg)
{
	auto *timer = static_cast<SelfDeleting *>(arg);
	timer->calls++;
	inet_del_timer(timer->id);
}

TEST(RepeatTimer, DeletingItselfEndsTheBurst)
{
	uint64_t start = now();
	SelfDeleting timer;
	timer.id = inet_add_high_precision_timer(delete_self, &timer, 100, INET_TIMER_REPEAT);
	ASSERT_GE(timer.id, 0);
	step(start + 100000 + 350000); // a burst of four would be due
	EXPECT_EQ(timer.calls, 1);
	step(now() + 1000000);
	EXPECT_EQ(timer.calls, 1);
}

struct WaitCase {
	const char *name;
	uint64_t due_in_us; // 0: no timer
	uint64_t wait_us;
};

class LoopWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(LoopWait, FollowsTheNearestTimerWithinBounds)
{
	const WaitCase &c = GetParam();
	int calls = 0, id = -1;
	uint64_t start = now();
	if (c.due_in_us) {
		id = inet_add_high_precision_timer(count_tick, &calls, 1000, INET_TIMER_ONCE);
		ASSERT_GE(id, 0);
	}
	// Look at the loop when the timer is due_in_us away from expiring.
	uint64_t at = c.due_in_us ? start + 1000000 - c.due_in_us : start;
	EXPECT_EQ(step(at), c.wait_us);
	if (id >= 0)
		inet_del_timer(id);
	step(now());
}

INSTANTIATE_TEST_SUITE_P(Waits, LoopWait,
			 ::testing::Values(WaitCase{"IdleWakesEverySecond", 0, 1000000},
					   WaitCase{"Due300usRoundsUpTo1ms", 300, 1000},
					   WaitCase{"Due999us", 999, 1000},
					   WaitCase{"Due1001us", 1001, 1001},
					   WaitCase{"Due400ms", 400000, 400000}),
			 [](const auto &info) { return std::string(info.param.name); });

// A socket pair whose first end is registered; writing to the second makes it ready.
struct Pair {
	int fds[2] = {-1, -1};
	Pair() { socketpair(AF_UNIX, SOCK_DGRAM, 0, fds); }
	~Pair()
	{
		close(fds[0]);
		close(fds[1]);
	}
	void poke() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
	void drain()
	{
		char c;
		recv(fds[0], &c, 1, MSG_DONTWAIT);
	}
};

Pair *pair_a, *pair_b;
int socket_id_b;

int on_event_a(int fd)
{
	record("A.on_event");
	pair_a->drain();
	return fd;
}
int on_event_b(int fd)
{
	record("B.on_event");
	pair_b->drain();
	return fd;
}
void after_a(fd_set *)
{
	record("A.after_select");
}
void after_b(fd_set *)
{
	record("B.after_select");
}
void timer_old(void *)
{
	record("timer1");
}
void timer_new(void *)
{
	record("timer2");
}

TEST(Ordering, SocketsBeforeTimersNewestFirstOnEventBeforeAfterSelect)
{
	Pair a, b;
	pair_a = &a;
	pair_b = &b;
	int ida = inet_add_socket(a.fds[0], on_event_a, nullptr, after_a);
	int idb = inet_add_socket(b.fds[0], on_event_b, nullptr, after_b);
	ASSERT_GE(ida, 0);
	ASSERT_GE(idb, 0);
	uint64_t start = now();
	ASSERT_GE(inet_add_high_precision_timer(timer_old, nullptr, 10, INET_TIMER_ONCE), 0);
	ASSERT_GE(inet_add_high_precision_timer(timer_new, nullptr, 10, INET_TIMER_ONCE), 0);
	step(start); // picks up the new sockets
	take_events();
	a.poke();
	b.poke();
	step(start + 10000);
	EXPECT_EQ(take_events(),
		  (std::vector<std::string>{"B.on_event", "B.after_select", "A.on_event",
					    "A.after_select", "timer2", "timer1"}));

	// Only A ready: B's after_select still runs after every select.
	a.poke();
	step(now());
	EXPECT_EQ(take_events(),
		  (std::vector<std::string>{"B.after_select", "A.on_event", "A.after_select"}));

	EXPECT_EQ(inet_del_socket(ida), 0);
	EXPECT_EQ(inet_del_socket(idb), 0);
	step(now());
	a.poke();
	step(now());
	EXPECT_TRUE(take_events().empty());
}

int delete_own_socket(int fd)
{
	record("on_event");
	pair_b->drain();
	inet_del_socket(socket_id_b);
	return fd;
}

TEST(Ordering, NoAfterSelectForAnEntryItsCallbackDeleted)
{
	Pair b;
	pair_b = &b;
	socket_id_b = inet_add_socket(b.fds[0], delete_own_socket, nullptr, after_b);
	ASSERT_GE(socket_id_b, 0);
	step(now());
	take_events();
	b.poke();
	step(now());
	EXPECT_EQ(take_events(), std::vector<std::string>{"on_event"});
}

int ignore_event(int fd)
{
	return fd;
}

TEST(Sockets, RefusalsAndDeleteById)
{
	Pair p;
	EXPECT_EQ(inet_add_socket(p.fds[0], nullptr, nullptr, nullptr), -1);
	EXPECT_EQ(inet_add_socket(-1, ignore_event, nullptr, nullptr), -1);
	EXPECT_EQ(inet_add_socket(0, ignore_event, nullptr, nullptr), -1);
	EXPECT_EQ(inet_add_socket(FD_SETSIZE, ignore_event, nullptr, nullptr), -1);

	int id = inet_add_socket(p.fds[0], ignore_event, nullptr, nullptr);
	ASSERT_GE(id, 0);
	testing::internal::CaptureStdout();
	EXPECT_EQ(inet_add_socket(p.fds[0], ignore_event, nullptr, nullptr), -1);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "inet_add_socket():sock " +
								  std::to_string(p.fds[0]) +
								  " add failed, duplicate.\n");
	if (id != p.fds[0]) {
		EXPECT_EQ(inet_del_socket(p.fds[0]), -1);
	}
	EXPECT_EQ(inet_del_socket(id), 0);
	step(now());
	EXPECT_EQ(inet_del_socket(id), -1);
	// The descriptor is free again once its entry is gone.
	id = inet_add_socket(p.fds[0], ignore_event, nullptr, nullptr);
	EXPECT_GE(id, 0);
	inet_del_socket(id);
	step(now());
}

TEST(WakeUp, OneDatagramPerBurstAndAgainAfterTheDrain)
{
	int calls = 0;
	step(now()); // nothing queued from earlier tests
	wake_sends = 0;
	std::vector<int> ids;
	for (int i = 0; i < 50; i++)
		ids.push_back(
			inet_add_high_precision_timer(count_tick, &calls, 5000, INET_TIMER_ONCE));
	EXPECT_EQ(wake_sends.load(), 1);
	step(now()); // the loop drains the datagram
	ids.push_back(inet_add_high_precision_timer(count_tick, &calls, 5000, INET_TIMER_ONCE));
	EXPECT_EQ(wake_sends.load(), 2);
	for (int id : ids)
		EXPECT_EQ(inet_del_timer(id), 0);
	step(now());
	EXPECT_EQ(calls, 0);
}

void chained_timer(void *arg)
{
	++*static_cast<int *>(arg);
	inet_add_high_precision_timer(count_tick, arg, 5, INET_TIMER_ONCE);
}

TEST(WakeUp, TimerAddedByATimerCallbackShortensTheWaitWithoutADatagram)
{
	uint64_t start = now();
	int chained_calls = 0;
	ASSERT_GE(inet_add_high_precision_timer(chained_timer, &chained_calls, 50, INET_TIMER_ONCE),
		  0);
	step(start); // drains the datagram of that addition
	wake_sends = 0;
	// The walk has passed the new timer's place at the front of the list:
	// the wait must still end when it is due.
	EXPECT_EQ(step(start + 50000), 5000u);
	EXPECT_EQ(chained_calls, 1);
	EXPECT_EQ(wake_sends.load(), 0);
	step(start + 55000);
	EXPECT_EQ(chained_calls, 2);
}

// Which socket callback adds a 5 ms once-timer (once per test).
enum class Adder { AddFds, OnEvent, AfterSelect };
Adder adder;
bool adder_done;
int adder_calls;

void add_from(Adder which)
{
	if (which != adder || adder_done)
		return;
	adder_done = true;
	inet_add_high_precision_timer(count_tick, &adder_calls, 5, INET_TIMER_ONCE);
}

int adder_add_fds(int max_fd, fd_set *, fd_set *)
{
	add_from(Adder::AddFds);
	return max_fd;
}

int adder_on_event(int fd)
{
	pair_b->drain();
	add_from(Adder::OnEvent);
	return fd;
}

void adder_after_select(fd_set *)
{
	add_from(Adder::AfterSelect);
}

struct CallbackCase {
	const char *name;
	Adder adder;
	uint64_t wait_once_watched_us; // add_fds runs before the first select
};

class TimerFromSocketCallback : public ::testing::TestWithParam<CallbackCase> {
protected:
	void SetUp() override
	{
		adder = GetParam().adder;
		adder_done = false;
		adder_calls = 0;
	}
};

// The loop's own thread adds the timer without a wake-up datagram: the
// wait it then selects with must still end when the timer is due.
TEST_P(TimerFromSocketCallback, IsDueOnTime)
{
	const CallbackCase &c = GetParam();
	Pair p;
	pair_b = &p;
	int id = inet_add_socket(p.fds[0], adder_on_event, adder_add_fds, adder_after_select);
	ASSERT_GE(id, 0);
	uint64_t start = now();
	EXPECT_EQ(step(start), c.wait_once_watched_us);
	p.poke();
	EXPECT_EQ(step(start), 5000u);
	EXPECT_EQ(adder_calls, 0);
	step(start + 5000);
	EXPECT_EQ(adder_calls, 1);
	EXPECT_EQ(inet_del_socket(id), 0);
	step(now());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Callbacks, TimerFromSocketCallback, ::testing::Values(
	CallbackCase{"AddFds", Adder::AddFds, 5000},
	CallbackCase{"OnEvent", Adder::OnEvent, 1000000},
	CallbackCase{"AfterSelect", Adder::AfterSelect, 1000000}),
	[](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(Ids, UniqueAndNonNegative)
{
	std::vector<int> ids;
	int calls = 0;
	for (int i = 0; i < 200; i++) {
		int id = inet_add_high_precision_timer(count_tick, &calls, 100000, INET_TIMER_ONCE);
		ASSERT_GE(id, 0);
		ids.push_back(id);
	}
	std::vector<int> sorted = ids;
	std::sort(sorted.begin(), sorted.end());
	EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
	for (int id : ids)
		EXPECT_EQ(inet_del_timer(id), 0);
	step(now());
}

TEST(Ids, FoundByIdWhileTheIndexGrowsAndShrinks)
{
	int calls = 0;
	std::vector<int> ids;
	for (int i = 0; i < 3000; i++)
		ids.push_back(inet_add_high_precision_timer(count_tick, &calls, 3600000,
							    INET_TIMER_ONCE));
	for (size_t i = 0; i < ids.size(); i += 2)
		ASSERT_EQ(inet_del_timer(ids[i]), 0);
	step(now()); // frees half of them
	for (size_t i = 0; i < ids.size(); i++)
		ASSERT_EQ(inet_del_timer(ids[i]), i % 2 ? 0 : -1) << "timer " << i;
	step(now());
	for (int id : ids)
		ASSERT_EQ(inet_del_timer(id), -1);
	EXPECT_EQ(calls, 0);
}

TEST(Passes, ReadTheClockOnceWhateverTheNumberOfIdleTimers)
{
	int calls = 0;
	std::vector<int> ids;
	for (int i = 0; i < 1000; i++)
		ids.push_back(inet_add_high_precision_timer(count_tick, &calls, 3600000,
							    INET_TIMER_ONCE));
	step(now());
	{
		std::lock_guard<std::mutex> guard(driver_mutex);
		loop_clock_reads = 0;
	}
	step(now());
	{
		std::lock_guard<std::mutex> guard(driver_mutex);
		EXPECT_EQ(loop_clock_reads, 1u);
	}
	for (int id : ids)
		EXPECT_EQ(inet_del_timer(id), 0);
	step(now());
}

// One-shot timers found due need no new reading after each callback: a
// pass that runs 1,000 of them reads the clock at its start and its end.
TEST(Passes, RunningDueOneShotTimersReadsTheClockTwice)
{
	int calls = 0;
	for (int i = 0; i < 1000; i++)
		ASSERT_GE(inet_add_high_precision_timer(count_tick, &calls, 1, INET_TIMER_ONCE), 0);
	step(now());
	{
		std::lock_guard<std::mutex> guard(driver_mutex);
		loop_clock_reads = 0;
	}
	step(now() + 2000);
	EXPECT_EQ(calls, 1000);
	std::lock_guard<std::mutex> guard(driver_mutex);
	EXPECT_EQ(loop_clock_reads, 2u);
}

// Callbacks that take 6 ms each: a timer the pass's first reading finds
// not yet due runs in the same pass, and the next wait counts from the time
// after the last callback.
void take_six_ms(void *arg)
{
	++*static_cast<int *>(arg);
	std::lock_guard<std::mutex> guard(driver_mutex);
	fake_now_us += 6000;
}

TEST(Passes, SlowCallbacksMoveTheReadingOn)
{
	int first = 0, later = 0, last = 0;
	uint64_t start = now();
	// The walk takes the newest first: last (not due), first, later.
	int later_id = inet_add_high_precision_timer(take_six_ms, &later, 4, INET_TIMER_ONCE);
	ASSERT_GE(inet_add_high_precision_timer(take_six_ms, &first, 1, INET_TIMER_ONCE), 0);
	int last_id = inet_add_high_precision_timer(count_tick, &last, 20, INET_TIMER_ONCE);
	step(start);
	EXPECT_EQ(step(start + 2000), 20000u - 14000u);
	EXPECT_EQ(first, 1);
	EXPECT_EQ(later, 1);
	EXPECT_EQ(last, 0);
	EXPECT_EQ(inet_del_timer(later_id), -1);
	EXPECT_EQ(inet_del_timer(last_id), 0);
	step(now());
}

struct FdAddCase {
	int fd, highest, result;
	bool bit_set;
};

class SockFdAdd : public ::testing::TestWithParam<FdAddCase> {};

TEST_P(SockFdAdd, SetsBitAndReturnsHighest)
{
	const FdAddCase &c = GetParam();
	fd_set set;
	FD_ZERO(&set);
	EXPECT_EQ(sock_fd_add(c.fd, c.highest, &set), c.result);
	if (c.fd > 0 && c.fd < FD_SETSIZE) {
		EXPECT_EQ(FD_ISSET(c.fd, &set) != 0, c.bit_set);
	}
	fd_set empty;
	FD_ZERO(&empty);
	if (!c.bit_set) {
		EXPECT_EQ(std::memcmp(&set, &empty, sizeof(set)), 0);
	}
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, SockFdAdd, ::testing::Values(
	FdAddCase{0, 4, 4, false},
	FdAddCase{-3, -1, -1, false},
	FdAddCase{9, 4, 9, true},
	FdAddCase{3, 4, 4, true},
	FdAddCase{5, -1, 5, true},
	FdAddCase{1023, 2, 1023, true},
	FdAddCase{1024, 2, 2, false}));
// clang-format on

TEST(InetdDebug, FormatsAndTruncates)
{
	testing::internal::CaptureStdout();
	EXPECT_EQ(inetd_debug("probe", 42, "value=%d\n", 7), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "[probe()]:[42]:value=7\n");

	std::string long_text(600, 'x');
	testing::internal::CaptureStdout();
	EXPECT_EQ(inetd_debug("f", 1, "%s", long_text.c_str()), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "[f()]:[1]:" + std::string(498, 'x'));

	const char *volatile no_name = nullptr;
	const char *volatile no_format = nullptr;
	EXPECT_EQ(inetd_debug(no_name, 1, "x"), -1);
	EXPECT_EQ(inetd_debug("f", 1, no_format), -1);
}

} // namespace
