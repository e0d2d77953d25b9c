// SPDX-License-Identifier: MIT
// The event loop against libevent's select backend, in one run:
//  - dispatch: callbacks per second with N descriptors always readable;
//  - timers: adding 1,000 one-shot 1 ms timers and running them all;
//  - wake-up: latency of a 1 ms timer added from another thread while the
//    loop waits (median and p99).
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
		return static_cast<double>(target - 1) / std::chrono::duration<double>(last - first).count();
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
		std::fprintf(stderr, "libevent backend is %s, not select\n", event_base_get_method(base));
	return base;
}

double libevent_dispatch(int n, long callbacks)
{
	ReadySockets sockets(n);
	dispatch_base = select_base();
	std::vector<event *> events;
	counter.arm(callbacks);
	for (int fd : sockets.read_ends) {
		event *ev = event_new(dispatch_base, fd, EV_READ | EV_PERSIST, libevent_on_read, nullptr);
		event_add(ev, nullptr);
		events.push_back(ev);
	}
	event_base_dispatch(dispatch_base);
	for (event *ev : events)
		event_free(ev);
	event_base_free(dispatch_base);
	return counter.rate();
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

template <typename AddTimer> Percentiles wake_latency(int samples, AddTimer add)
{
	std::vector<double> latencies;
	for (int i = 0; i < samples; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(3)); // loop waits
		wake_fired.store(0);
		auto added = Clock::now();
		add();
		while (!wake_fired.load(std::memory_order_acquire))
			std::this_thread::yield();
		latencies.push_back(std::chrono::duration<double, std::micro>(wake_fired_at - added).count());
	}
	return percentiles(latencies);
}

} // namespace

int main(int argc, char **argv)
{
	bool quick = false;
	for (int i = 1; i < argc; i++) {
		if (std::strcmp(argv[i], "--quick") == 0) {
			quick = true;
		} else {
			std::printf("usage: bench_loop [--quick]\n"
				    "Event loop vs libevent (select backend), same run, same machine.\n");
			return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
		}
	}
	inet_init();
	std::thread(inet_start_loop).detach();
	evthread_use_pthreads();

	long callbacks = quick ? 20000 : 200000;
	std::printf("%-28s %14s %14s %8s\n", "dispatch (N ready sockets)", "ours cb/s", "libevent cb/s",
		    "ratio");
	for (int n : {1, 16, 64, 256}) {
		double ours = 0, theirs = 0;
		for (int round = 0; round < 3; round++) { // best of three
			ours = std::max(ours, ours_dispatch(n, callbacks));
			theirs = std::max(theirs, libevent_dispatch(n, callbacks));
		}
		std::printf("%-28s %14.0f %14.0f %7.2fx\n", ("N = " + std::to_string(n)).c_str(), ours,
			    theirs, ours / theirs);
	}

	int timers = 1000;
	double ours_t = 1e9, theirs_t = 1e9;
	for (int round = 0; round < 5; round++) {
		ours_t = std::min(ours_t, ours_timers(timers));
		theirs_t = std::min(theirs_t, libevent_timers(timers));
	}
	std::printf("\n%-28s %14s %14s %8s\n", "1,000 one-shot 1 ms timers", "ours ms", "libevent ms",
		    "ratio");
	std::printf("%-28s %14.3f %14.3f %7.2fx\n", "add all, run all", ours_t * 1e3, theirs_t * 1e3,
		    theirs_t / ours_t);

	int samples = quick ? 50 : 300;
	Percentiles ours_w = wake_latency(samples, [] {
		inet_add_high_precision_timer(ours_wake, nullptr, 1, INET_TIMER_ONCE);
	});
	event_base *base = select_base();
	std::thread libevent_loop([base] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
	Percentiles theirs_w = wake_latency(samples, [base] {
		timeval one_ms = {0, 1000};
		event *ev = evtimer_new(base, libevent_wake, event_self_cbarg());
		evtimer_add(ev, &one_ms);
	});
	event_base_loopbreak(base);
	libevent_loop.join();
	event_base_free(base);
	std::printf("\n%-28s %14s %14s\n", "1 ms timer from other thread", "ours us", "libevent us");
	std::printf("%-28s %14.0f %14.0f\n", "median latency", ours_w.median_us, theirs_w.median_us);
	std::printf("%-28s %14.0f %14.0f\n", "p99 latency", ours_w.p99_us, theirs_w.p99_us);
	std::printf("(ratio > 1: ours is faster; latency includes the 1 ms interval)\n");
	std::fflush(stdout);
	_exit(0);
}
