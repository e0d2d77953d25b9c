// SPDX-License-Identifier: GPL-2.0
#include "sim_axes.h"

#include "kstub.h"

#include <pantilt/pantilt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <vector>

namespace sim_axes {

const char *const kBoardParameters[][2] = {
	{"CONFIG_X_MOTOR_MODEL", "24BYJ48_64"},
	{"CONFIG_X_MOTOR_START_ANGLE", "0"},
	{"CONFIG_X_MOTOR_END_ANGLE", "90"},
	{"CONFIG_X_MOTOR_PHY_START_ANGLE", "-10"},
	{"CONFIG_X_MOTOR_PHY_END_ANGLE", "100"},
	{"CONFIG_X_MOTOR_CONSTRUCT_MASTER_TEETH", "1"},
	{"CONFIG_X_MOTOR_CONSTRUCT_SLAVE_TEETH", "1"},
	{"CONFIG_X_MOTOR_MAX_SPEED", "900"},
	{"CONFIG_X_MOTOR_DIRECTION", "1"},
	{"CONFIG_X_MOTOR_GPIO_A", "504"},
	{"CONFIG_X_MOTOR_GPIO_B", "505"},
	{"CONFIG_X_MOTOR_GPIO_C", "506"},
	{"CONFIG_X_MOTOR_GPIO_D", "507"},
	{"CONFIG_Y_MOTOR_MODEL", "35BYJ46_22P3"},
	{"CONFIG_Y_MOTOR_START_ANGLE", "0"},
	{"CONFIG_Y_MOTOR_END_ANGLE", "45"},
	{"CONFIG_Y_MOTOR_PHY_START_ANGLE", "0"},
	{"CONFIG_Y_MOTOR_PHY_END_ANGLE", "45"},
	{"CONFIG_Y_MOTOR_CONSTRUCT_MASTER_TEETH", "1"},
	{"CONFIG_Y_MOTOR_CONSTRUCT_SLAVE_TEETH", "1"},
	{"CONFIG_Y_MOTOR_MAX_SPEED", "300"},
	{"CONFIG_Y_MOTOR_DIRECTION", "-1"},
	{"CONFIG_Y_MOTOR_GPIO_OPP", "1"},
	{"CONFIG_Y_MOTOR_ACC_AND_DEC_DISABLE", "1"},
	{"CONFIG_Y_MOTOR_GPIO_A", "508"},
	{"CONFIG_Y_MOTOR_GPIO_B", "509"},
	{"CONFIG_Y_MOTOR_GPIO_C", "510"},
	{"CONFIG_Y_MOTOR_GPIO_D", "511"},
};
const size_t kBoardParameterCount = sizeof(kBoardParameters) / sizeof(kBoardParameters[0]);

namespace {

// Wall-clock time between two looks at the clock while something runs in
// the stand-in: events in between are taken in one go, in virtual order.
constexpr uint64_t kSliceNs = 2000000;

struct Call {
	int axis;
	unsigned int cmd;
	void *arg;
	long result;
	bool done;
};

struct Task {
	void (*fn)(void *);
	void *arg;
	bool done;
};

enum class State { off, starting, on, stopping };

// Guards everything below; never held while the stand-in runs.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t kernel_wake = PTHREAD_COND_INITIALIZER; // to the kernel thread
pthread_cond_t answered = PTHREAD_COND_INITIALIZER;    // to callers and start/stop
bool thread_started;
State state = State::off;
Options options;
std::string start_error;
std::vector<Call *> waiting;
std::vector<Task *> tasks;
bool frozen;

// The kernel thread's own.
kstub_file *files[2];
uint64_t real_start_ns;

uint64_t real_now_ns()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void wait_until(uint64_t real_ns)
{
	// pthread_cond_timedwait takes CLOCK_REALTIME by default; the condition
	// uses the default, so turn the monotonic deadline into a relative one.
	uint64_t now = real_now_ns();
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	uint64_t rel = real_ns > now ? real_ns - now : 0;
	uint64_t abs = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec) + rel;
	ts.tv_sec = time_t(abs / 1000000000u);
	ts.tv_nsec = long(abs % 1000000000u);
	pthread_cond_timedwait(&kernel_wake, &lock, &ts);
}

// A simulated process that makes one call and hands the result back.
void run_call(void *arg)
{
	Call *call = static_cast<Call *>(arg);
	long result = kstub_ioctl(files[call->axis], call->cmd, call->arg);
	pthread_mutex_lock(&lock);
	call->result = result;
	call->done = true;
	pthread_cond_broadcast(&answered);
	pthread_mutex_unlock(&lock);
}

// The driver's log as it grows, line by line, to the chosen stream.
void forward_log()
{
	const char *log = kstub_log();
	if (!*log)
		return;
	if (options.kernel_log) {
		for (const char *line = log; *line;) {
			const char *end = std::strchr(line, '\n');
			size_t len = end ? size_t(end - line) : std::strlen(line);
			// "<L>" in front names the level.
			const char *text = line[0] == '<' && len >= 3 ? line + 3 : line;
			std::fprintf(options.kernel_log, "pantilt: %.*s\n",
				     int(len - (text - line)), text);
			line += len + (end ? 1 : 0);
		}
		std::fflush(options.kernel_log);
	}
	kstub_clear_log();
}

bool boot(std::string *error)
{
	kstub_reset();
	kstub_unbounded_clock();
	for (const auto &p : kBoardParameters)
		if (kstub_set_param(p[0], p[1]) != 0) {
			*error = std::string("parameter refused: ") + p[0] + "=" + p[1];
			return false;
		}
	int rc = kstub_load();
	if (rc != 0) {
		*error = std::string("the driver does not load: ") + std::strerror(-rc) + "\n" +
			 kstub_log();
		return false;
	}
	for (unsigned int minor = 0; minor < 2; minor++) {
		rc = kstub_open(MOTOR_MAJOR, minor, O_RDONLY, &files[minor]);
		if (rc != 0) {
			*error = std::string("axis ") + char('x' + minor) +
				 " does not open: " + std::strerror(-rc);
			if (minor == 1)
				kstub_close(files[0]);
			kstub_unload();
			return false;
		}
	}
	forward_log();
	return true;
}

void shut_down()
{
	for (kstub_file *&f : files) {
		kstub_close(f);
		f = nullptr;
	}
	kstub_unload();
	kstub_settle();
	forward_log();
}

// Brings the virtual clock up to the wall clock, running everything due
// on the way.
void catch_up()
{
	uint64_t target = (real_now_ns() - real_start_ns) * options.speedup;
	uint64_t now = kstub_now_ns();
	if (target > now + 1000000) {
		uint64_t ms = std::min<uint64_t>((target - now) / 1000000, UINT_MAX / 2);
		kstub_sleep_ms(unsigned(ms));
	}
}

// New calls start at the wall clock's time, not at the time the stand-in
// last ran: the clock catches up first, then they run at once.
void run_slice(const std::vector<Call *> &calls)
{
	catch_up();
	for (Call *c : calls)
		kstub_spawn(run_call, c);
	if (!calls.empty())
		kstub_sleep_ms(0);
	if (!options.keep_records)
		kstub_clear_records();
	kstub_reap();
	forward_log();
}

// One session, from start to stop; called and returns with lock held.
void run_session()
{
	uint64_t frozen_at = 0;
	while (state == State::on) {
		// Frozen time never happened for the virtual clock.
		if (frozen && !frozen_at)
			frozen_at = real_now_ns();
		if (!frozen && frozen_at) {
			real_start_ns += real_now_ns() - frozen_at;
			frozen_at = 0;
		}
		std::vector<Task *> todo;
		todo.swap(tasks);
		std::vector<Call *> calls;
		bool running = !frozen;
		if (running)
			calls.swap(waiting);
		pthread_mutex_unlock(&lock);
		for (Task *t : todo)
			t->fn(t->arg);
		if (running)
			run_slice(calls);
		pthread_mutex_lock(&lock);
		for (Task *t : todo)
			t->done = true;
		if (!todo.empty())
			pthread_cond_broadcast(&answered);
		if (state != State::on || !tasks.empty() || (!frozen && !waiting.empty()))
			continue;
		uint64_t next = frozen ? UINT64_MAX : kstub_next_event_ns();
		if (next == UINT64_MAX) {
			pthread_cond_wait(&kernel_wake, &lock);
			continue;
		}
		uint64_t due = real_start_ns + next / options.speedup;
		wait_until(std::max(due, real_now_ns() + kSliceNs));
	}
}

void *kernel_main(void *)
{
	pthread_mutex_lock(&lock);
	for (;;) {
		while (state != State::starting)
			pthread_cond_wait(&kernel_wake, &lock);
		pthread_mutex_unlock(&lock);
		std::string error;
		bool ok = boot(&error);
		real_start_ns = real_now_ns();
		pthread_mutex_lock(&lock);
		start_error = error;
		state = ok ? State::on : State::off;
		pthread_cond_broadcast(&answered);
		if (!ok)
			continue;
		run_session();
		// Calls that came too late never reach the driver.
		for (Call *c : waiting) {
			c->result = -ENODEV;
			c->done = true;
		}
		waiting.clear();
		pthread_mutex_unlock(&lock);
		shut_down();
		pthread_mutex_lock(&lock);
		state = State::off;
		pthread_cond_broadcast(&answered);
	}
	return nullptr;
}

} // namespace

bool start(const Options &o, std::string *error)
{
	pthread_mutex_lock(&lock);
	if (state != State::off) {
		pthread_mutex_unlock(&lock);
		*error = "the simulated axes run already";
		return false;
	}
	if (!thread_started) {
		// One thread for the life of the process: the stand-in's first
		// process is the thread that first resets it.
		pthread_t thread;
		if (pthread_create(&thread, nullptr, kernel_main, nullptr) != 0) {
			pthread_mutex_unlock(&lock);
			*error = "cannot start the kernel thread";
			return false;
		}
		pthread_detach(thread);
		thread_started = true;
	}
	options = o;
	options.speedup = std::max(options.speedup, 1u);
	frozen = false;
	state = State::starting;
	pthread_cond_broadcast(&kernel_wake);
	while (state == State::starting)
		pthread_cond_wait(&answered, &lock);
	bool ok = state == State::on;
	if (!ok)
		*error = start_error;
	pthread_mutex_unlock(&lock);
	return ok;
}

void stop()
{
	pthread_mutex_lock(&lock);
	if (state == State::on) {
		state = State::stopping;
		frozen = false;
		pthread_cond_broadcast(&kernel_wake);
		while (state != State::off)
			pthread_cond_wait(&answered, &lock);
	}
	pthread_mutex_unlock(&lock);
}

long ioctl(int axis, unsigned int cmd, void *arg)
{
	if (axis < 0 || axis > 1)
		return -ENODEV;
	Call call{axis, cmd, arg, 0, false};
	pthread_mutex_lock(&lock);
	if (state != State::on) {
		pthread_mutex_unlock(&lock);
		return -ENODEV;
	}
	waiting.push_back(&call);
	pthread_cond_broadcast(&kernel_wake);
	while (!call.done)
		pthread_cond_wait(&answered, &lock);
	pthread_mutex_unlock(&lock);
	return call.result;
}

void freeze(bool on)
{
	pthread_mutex_lock(&lock);
	frozen = on;
	pthread_cond_broadcast(&kernel_wake);
	pthread_mutex_unlock(&lock);
}

size_t calls_waiting()
{
	pthread_mutex_lock(&lock);
	size_t n = waiting.size();
	pthread_mutex_unlock(&lock);
	return n;
}

void run_in_kernel(void (*fn)(void *), void *arg)
{
	Task task{fn, arg, false};
	pthread_mutex_lock(&lock);
	if (state == State::on) {
		tasks.push_back(&task);
		pthread_cond_broadcast(&kernel_wake);
		while (!task.done)
			pthread_cond_wait(&answered, &lock);
	}
	pthread_mutex_unlock(&lock);
}

} // namespace sim_axes
