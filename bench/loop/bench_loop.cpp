// SPDX-License-Identifier: MIT
// The event loop against libevent's select backend, in one run:
//  - dispatch: callbacks per second with N descriptors always readable;
//  - idle timers: the same with one descriptor and T timers not yet due;
//  - timers: adding 1,000 one-shot 1 ms timers and running them all;
//  - adds: the time to add 1k, 10k and 100k timers (the scaling curve);
//  - wake-up: how late a 1 ms timer added from another thread while the
//    loop waits fires, past its due time (median and p99).
// Every row prints its ratio (ours / libevent speed: > 1 is ours faster)
// beside its goal.
#include <utils/inetd.h>
#include <utils/time.h>

#include <event2/event.h>
#include <event2/thread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t)
{
	return std::chrono::duration<double>(Clock::now() - t).count();
}

// N socket pairs whose read ends stay readable (one byte never drained).
struct ReadySockets {
	std::vector<int> read_ends, write_ends;
	explicit ReadySockets(int n)
	{
		for (int i = 0; i < n; i++) {
			int fds[2];
			socketpair(AF_UNIX, SOCK_DGRAM, 0, fds);
			if (write(fds[1], "x", 1) != 1)
				std::perror("write");
			read_ends.push_back(fds[0]);
			write_ends.push_back(fds[1]);
		}
	}
	~ReadySockets()
	{
		for (int fd : read_ends)
			close(fd);
		for (int fd : write_ends)
			close(fd);
	}
};

// Counts callbacks on the loop thread, times the run from the first
// callback to the last (a new socket is first watched on the loop's next
// pass, which may be up to a second away), and signals the benchmark thread.
struct Counter {
	std::mutex mutex;
	std::condition_variable done;
	long count = 0, target = 0;
	Clock::time_point first, last;
	void hit()
	{
		long n = ++count;
		if (n == 1)
			first = Clock::now();
		if (n == target) {
			last = Clock::now();
			std::lock_guard<std::mutex> guard(mutex);
			done.notify_all();
		}
	}
	double rate() const
	{
		return static_cast<double>(target - 1) /
		       std::chrono::duration<double>(last - first).count();
	}
	void arm(long n)
	{
		std::lock_guard<std::mutex> guard(mutex);
		count = 0;
		target = n;
	}
	void wait()
	{
		std::unique_lock<std::mutex> lock(mutex);
		done.wait(lock, [&] { return count >= target; });
	}
};

Counter counter;

int ours_on_event(int)
{
	counter.hit();
	return 0;
}

double ours_dispatch(int n, long callbacks)
{
	ReadySockets sockets(n);
	std::vector<int> ids;
	counter.arm(callbacks);
	for (int fd : sockets.read_ends)
		ids.push_back(inet_add_socket(fd, ours_on_event, nullptr, nullptr));
	counter.wait();
	for (int id : ids)
		inet_del_socket(id);
	// Let the loop free the entries before the descriptors close.
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	return counter.rate();
}

event_base *dispatch_base;

void libevent_on_read(evutil_socket_t, short, void *)
{
	counter.hit();
	if (counter.count == counter.target)
		event_base_loopbreak(dispatch_base);
}

event_base *select_base()
{
	event_config *config = event_config_new();
	event_config_avoid_method(config, "epoll");
	event_config_avoid_method(config, "poll");
	event_base *base = event_base_new_with_config(config);
	event_config_free(config);
	if (std::strcmp(event_base_get_method(base), "select") != 0)
		std::fprintf(stderr, "libevent backend is %s, not select\n",
			     event_base_get_method(base));
	return base;
}

double libevent_dispatch(int n, long callbacks)
{
	ReadySockets sockets(n);
	dispatch_base = select_base();
	std::vector<event *> events;
	counter.arm(callbacks);
	for (int fd : sockets.read_ends) {
		event *ev = event_new(dispatch_base, fd, EV_READ | EV_PERSIST, libevent_on_read,
				      nullptr);
		event_add(ev, nullptr);
		events.push_back(ev);
	}
	event_base_dispatch(dispatch_base);
	for (event *ev : events)
		event_free(ev);
	event_base_free(dispatch_base);
	return counter.rate();
}

void idle_timer(void *) {}

void libevent_idle_timer(evutil_socket_t, short, void *) {}

constexpr uint64_t kIdleMs = 3600 * 1000; // never due during the bench

std::atomic<int> settled{0};

void mark_settled(void *)
{
	settled.store(1, std::memory_order_release);
}

// Waits until the loop has freed the timers deleted so far, so that this
// work stays out of the next timing: the walk that fires the first marker
// also frees them, and the second marker fires only in a later pass.
void settle()
{
	for (int pass = 0; pass < 2; pass++) {
		settled.store(0);
		inet_add_high_precision_timer(mark_settled, nullptr, 1, INET_TIMER_ONCE);
		while (!settled.load(std::memory_order_acquire))
			std::this_thread::yield();
	}
}

// Dispatch rate with one ready descriptor and t timers that are not due.
double ours_idle_dispatch(int t, long callbacks)
{
	std::vector<int> ids;
	for (int i = 0; i < t; i++)
		ids.push_back(inet_add_high_precision_timer(idle_timer, nullptr, kIdleMs,
							    INET_TIMER_ONCE));
	double rate = ours_dispatch(1, callbacks);
	for (int id : ids)
		inet_del_timer(id);
	settle();
	return rate;
}

double libevent_idle_dispatch(int t, long callbacks)
{
	ReadySockets sockets(1);
	dispatch_base = select_base();
	std::vector<event *> timers;
	timeval hour = {3600, 0};
	for (int i = 0; i < t; i++) {
		event *ev = evtimer_new(dispatch_base, libevent_idle_timer, nullptr);
		evtimer_add(ev, &hour);
		timers.push_back(ev);
	}
	counter.arm(callbacks);
	event *ev = event_new(dispatch_base, sockets.read_ends[0], EV_READ | EV_PERSIST,
			      libevent_on_read, nullptr);
	event_add(ev, nullptr);
	event_base_dispatch(dispatch_base);
	event_free(ev);
	for (event *timer : timers)
		event_free(timer);
	event_base_free(dispatch_base);
	return counter.rate();
}

// Seconds to add n timers that are not due (the loop runs meanwhile).
double ours_adds(int n)
{
	std::vector<int> ids(static_cast<size_t>(n));
	auto start = Clock::now();
	for (int &id : ids)
		id = inet_add_high_precision_timer(idle_timer, nullptr, kIdleMs, INET_TIMER_ONCE);
	double elapsed = seconds_since(start);
	for (int id : ids)
		inet_del_timer(id);
	settle();
	return elapsed;
}

double libevent_adds(int n)
{
	event_base *base = select_base();
	std::vector<event *> timers(static_cast<size_t>(n));
	for (event *&ev : timers)
		ev = evtimer_new(base, libevent_idle_timer, nullptr);
	timeval hour = {3600, 0};
	auto start = Clock::now();
	for (event *ev : timers)
		evtimer_add(ev, &hour);
	double elapsed = seconds_since(start);
	for (event *ev : timers)
		event_free(ev);
	event_base_free(base);
	return elapsed;
}

void ours_timer_fired(void *)
{
	counter.hit();
}

double ours_timers(int n)
{
	counter.arm(n);
	auto start = Clock::now();
	for (int i = 0; i < n; i++)
		inet_add_high_precision_timer(ours_timer_fired, nullptr, 1, INET_TIMER_ONCE);
	counter.wait();
	return seconds_since(start);
}

void libevent_timer_fired(evutil_socket_t, short, void *arg)
{
	event_free(static_cast<event *>(arg));
}

double libevent_timers(int n)
{
	event_base *base = select_base();
	auto start = Clock::now();
	timeval one_ms = {0, 1000};
	for (int i = 0; i < n; i++) {
		event *ev = evtimer_new(base, libevent_timer_fired, event_self_cbarg());
		evtimer_add(ev, &one_ms);
	}
	event_base_dispatch(base); // returns when no event is left
	double elapsed = seconds_since(start);
	event_base_free(base);
	return elapsed;
}

std::atomic<int> wake_fired{0};
Clock::time_point wake_fired_at;

void ours_wake(void *)
{
	wake_fired_at = Clock::now();
	wake_fired.store(1, std::memory_order_release);
}

void libevent_wake(evutil_socket_t, short, void *arg)
{
	wake_fired_at = Clock::now();
	wake_fired.store(1, std::memory_order_release);
	event_free(static_cast<event *>(arg));
}

struct Percentiles {
	double median_us, p99_us;
};

Percentiles percentiles(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// How long past its due time (added + 1 ms) the timer fires.
template <typename AddTimer> Percentiles wake_lateness(int samples, AddTimer add)
{
	std::vector<double> lateness;
	for (int i = 0; i < samples; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(3)); // loop waits
		wake_fired.store(0);
		auto due = Clock::now() + std::chrono::milliseconds(1);
		add();
		while (!wake_fired.load(std::memory_order_acquire))
			std::this_thread::yield();
		lateness.push_back(
			std::chrono::duration<double, std::micro>(wake_fired_at - due).count());
	}
	return percentiles(lateness);
}

// One table row: what, ours, peer, ratio (ours / peer speed), goal.
void row(const std::string &what, double ours, double theirs, double ratio, const char *goal)
{
	int decimals = ours >= 1000 ? 0 : 3;
	std::printf("%-30s %14.*f %14.*f %7.2fx  %s\n", what.c_str(), decimals, ours, decimals,
		    theirs, ratio, goal);
}

void header(const char *what, const char *unit)
{
	std::printf("\n%s\n%-30s %14s %14s %8s  %s\n", what, "",
		    (std::string("ours ") + unit).c_str(),
		    (std::string("libevent ") + unit).c_str(), "ratio", "goal");
}

} // namespace

int main(int argc, char **argv)
{
	bool quick = false;
	for (int i = 1; i < argc; i++) {
		if (std::strcmp(argv[i], "--quick") == 0) {
			quick = true;
		} else {
			std::printf(
				"usage: bench_loop [--quick]\n"
				"Event loop vs libevent (select backend), same run, same machine.\n");
			return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
		}
	}
	inet_init();
	std::thread(inet_start_loop).detach();
	evthread_use_pthreads();

	long callbacks = quick ? 20000 : 200000;
	header("dispatch, N ready sockets", "cb/s");
	for (int n : {1, 16, 64, 256}) {
		double ours = 0, theirs = 0;
		for (int round = 0; round < 3; round++) { // best of three
			ours = std::max(ours, ours_dispatch(n, callbacks));
			theirs = std::max(theirs, libevent_dispatch(n, callbacks));
		}
		row("N = " + std::to_string(n), ours, theirs, ours / theirs, "-");
	}

	// Flat in T: each row's rate against the row without timers.
	header("pass with T idle timers", "cb/s");
	double ours_none = 0;
	for (int t : {0, 1000, 10000, 100000}) {
		double ours = 0, theirs = 0;
		for (int round = 0; round < 3; round++) {
			ours = std::max(ours, ours_idle_dispatch(t, callbacks));
			theirs = std::max(theirs, libevent_idle_dispatch(t, callbacks));
		}
		if (t == 0)
			ours_none = ours;
		char goal[64];
		std::snprintf(goal, sizeof(goal), "flat in T: %.2fx of T = 0 (>= 0.90x)",
			      ours / ours_none);
		row("T = " + std::to_string(t), ours, theirs, ours / theirs, goal);
	}

	int timers = 1000;
	double ours_t = 1e9, theirs_t = 1e9;
	for (int round = 0; round < 5; round++) {
		ours_t = std::min(ours_t, ours_timers(timers));
		theirs_t = std::min(theirs_t, libevent_timers(timers));
	}
	header("1,000 one-shot 1 ms timers", "ms");
	row("add all, run all", ours_t * 1e3, theirs_t * 1e3, theirs_t / ours_t, ">= 1.00x");

	header("timer adds (scaling)", "ms");
	for (int n : {1000, 10000, 100000}) {
		double ours = 1e9, theirs = 1e9;
		for (int round = 0; round < 3; round++) {
			ours = std::min(ours, ours_adds(n));
			theirs = std::min(theirs, libevent_adds(n));
		}
		char goal[64];
		std::snprintf(goal, sizeof(goal), "O(1) per add: %.0f ns/add%s", ours * 1e9 / n,
			      n == 100000 ? "; < 50 ms" : "");
		row(std::to_string(n / 1000) + "k adds", ours * 1e3, theirs * 1e3, theirs / ours,
		    goal);
	}

	int samples = quick ? 50 : 300;
	Percentiles ours_w = wake_lateness(samples, [] {
		inet_add_high_precision_timer(ours_wake, nullptr, 1, INET_TIMER_ONCE);
	});
	event_base *base = select_base();
	std::thread libevent_loop([base] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
	Percentiles theirs_w = wake_lateness(samples, [base] {
		timeval one_ms = {0, 1000};
		event *ev = evtimer_new(base, libevent_wake, event_self_cbarg());
		evtimer_add(ev, &one_ms);
	});
	event_base_loopbreak(base);
	libevent_loop.join();
	event_base_free(base);
	header("1 ms timer from other thread, fired past its due time", "us");
	row("median", ours_w.median_us, theirs_w.median_us, theirs_w.median_us / ours_w.median_us,
	    "-");
	row("p99", ours_w.p99_us, theirs_w.p99_us, theirs_w.p99_us / ours_w.p99_us, "-");
	std::fflush(stdout);
	_exit(0);
}
