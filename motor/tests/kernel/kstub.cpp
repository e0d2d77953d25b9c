// SPDX-License-Identifier: GPL-2.0
// Behaviour of the kernel stand-in (see kstub.h and kstub_kernel.h).
// The host's headers come first: the stand-in's own names follow them.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kstub.h"
#include "kstub_kernel.h"
extern "C" {
#include "qx_hrtimer.h"
}

// Lets kernel driver code run inside an ordinary host process, on a virtual clock and with
// repeatable scheduling. Each simulated process or work item has its own host thread, but only the
// one named by running, which holds the cpu mutex, proceeds. A blocking call puts the running
// context on a wait list and calls yield_cpu(), which picks the next ready context or, when none
// is ready, moves the clock to the next timer call or wake-up. Kernel rules that the driver breaks
// end the process through die(), while GPIO writes, timer rates and log text are recorded for the
// control functions. kstub_reset() has to come first, from the first process, because it takes cpu
// and sets running.
struct module kstub_this_module;

extern "C" int kstub_module_init(void);
extern "C" void kstub_module_exit(void);

struct kstub_class {
	std::string name;
};

struct device {
	kstub_class *cls;
	dev_t devt;
	std::string name;
};

namespace {

[[noreturn]] void die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void die(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::fprintf(stderr, "kernel stand-in: ");
	std::vfprintf(stderr, fmt, ap);
	std::fprintf(stderr, "\n");
	va_end(ap);
	std::abort();
}

// ---- simulated contexts ------------------------------------------------

struct Ctx {
	std::condition_variable cv;
	// Virtual time in nanoseconds at which a timed sleep ends; meaningful only while the context
	// is in sleepers.
	uint64_t wake = 0;
	// Breaks ties between sleepers due at the same instant: the one that went to sleep first wakes
	// first.
	uint64_t order = 0;
	bool killed = false;
	// The wait queue it sleeps on, and whether a kill ends that sleep.
	const wait_queue_head *wq = nullptr;
	bool killable = false;
	bool done = false;
	std::vector<Ctx *> joiners;
	std::thread thread;
};

// Held by whichever simulated context runs: the one processor.
std::mutex cpu;
// The first process. It runs on the host's own thread, so it is never in spawned and never reaped.
Ctx main_ctx;
// Changed only under cpu. Waiting threads test it in a loop, so a spurious wake-up of a condition
// variable does no harm.
Ctx *running;
// Each thread's own lock on cpu, kept here so that yield_cpu() can release it while the thread
// waits for its turn.
thread_local std::unique_lock<std::mutex> *held;
std::unique_lock<std::mutex> *main_hold;
// Contexts ready to run, in first-in, first-out order. A context must be off its wait list before
// it goes in, or it could be resumed twice.
std::deque<Ctx *> runq;
std::vector<Ctx *> sleepers;
std::vector<Ctx *> spawned;
uint64_t now_ns;
uint64_t order_counter;
bool irqs_off;
bool in_irq;

constexpr uint64_t kRunawayNs = 3600ULL * 1000000000ULL;
bool unbounded_clock;

struct Timer {
	bool inited = false;
	bool armed = false;
	// Armed, but passed over by the clock, so its callback never comes; set by an injected fault
	// at the start of a run.
	bool silent = false;
	uint64_t next = 0;
	unsigned int hz = 0;
	qx_hrtimer_fn fn = nullptr;
	void *arg = nullptr;
};
Timer timers[2];

uint64_t interval_ns(unsigned int hz)
{
	// The first call of a run comes even at rate 0.
	return hz ? 1000000000ULL / hz : 1000000ULL;
}

// Runs the callback on the stack of whichever context asked for the next event, with in_irq set so
// that calls that may sleep are caught.
void fire_timer(int index)
{
	Timer &t = timers[index];
	in_irq = true;
	int again = t.fn(t.arg);
	in_irq = false;
	if (!t.armed)
		return;
	// The rate is read after the callback, so a qx_hrtimer_set_hz() made inside it already shapes
	// the next interval. At 5 ms with 500 Hz the next call comes at 7 ms.
	if (again)
		t.next = now_ns + interval_ns(t.hz);
	else
		t.armed = false;
}

std::map<const wait_queue_head *, std::vector<Ctx *>> wq_waiters;

void leave_wq(Ctx *c)
{
	if (!c->wq)
		return;
	auto &list = wq_waiters[c->wq];
	list.erase(std::remove(list.begin(), list.end(), c), list.end());
	c->wq = nullptr;
}

void leave_sleepers(Ctx *c)
{
	sleepers.erase(std::remove(sleepers.begin(), sleepers.end(), c), sleepers.end());
}

// The next timer call or wake-up of a sleeper; UINT64_MAX: none.
uint64_t next_timed_event()
{
	uint64_t next = UINT64_MAX;
	for (const Timer &t : timers)
		if (t.armed && !t.silent)
			next = std::min(next, t.next);
	for (const Ctx *c : sleepers)
		next = std::min(next, c->wake);
	return next;
}

// Every context waits: move the clock to the next event.
void advance()
{
	uint64_t next = next_timed_event();
	if (next == UINT64_MAX)
		die("every context is blocked for ever (deadlock)");
	if (next > kRunawayNs && !unbounded_clock)
		die("virtual clock passed an hour: something waits for ever");
	now_ns = next;
	// Timers go before sleepers due at the same instant, so contexts woken by a callback stand
	// ahead of those sleepers in runq.
	for (int i = 0; i < 2; i++)
		if (timers[i].armed && !timers[i].silent && timers[i].next == now_ns)
			fire_timer(i);
	// Collected after the callbacks, since these may have woken some sleepers already. The
	// separate list is needed because leave_sleepers() changes sleepers during the next loop.
	std::vector<Ctx *> due;
	for (Ctx *c : sleepers)
		if (c->wake <= now_ns)
			due.push_back(c);
	std::sort(due.begin(), due.end(), [](const Ctx *a, const Ctx *b) {
		return a->wake != b->wake ? a->wake < b->wake : a->order < b->order;
	});
	for (Ctx *c : due) {
		leave_sleepers(c);
		// A timed wait that has expired must leave its wait queue too, or a later wake_up_all()
		// would queue the context a second time.
		leave_wq(c);
		runq.push_back(c);
	}
}

Ctx *pick_next()
{
	// One step of the clock may wake nobody, for example when a timer callback only counts a step,
	// so this repeats until some context is ready.
	while (runq.empty())
		advance();
	Ctx *c = runq.front();
	runq.pop_front();
	return c;
}

// The running context has put itself on some wait list: hand over.
void yield_cpu()
{
	Ctx *self = running;
	Ctx *next = pick_next();
	running = next;
	// The caller can be the next one itself, for example when it is the only sleeper; its thread
	// then simply carries on.
	if (next == self)
		return;
	next->cv.notify_one();
	// Waiting releases cpu, which is what lets the notified thread proceed. No other context runs
	// between this return and the caller's next blocking call.
	while (running != self)
		self->cv.wait(*held);
}

void wake(Ctx *c)
{
	runq.push_back(c);
}

int spinlocks_held;

// Guards calls that may sleep, even when they would not block this time, so a wrong context is
// found on every run and not just under contention.
void check_may_sleep(const char *what)
{
	if (in_irq)
		die("%s called in interrupt context", what);
	if (irqs_off)
		die("%s called with interrupts disabled", what);
	if (spinlocks_held)
		die("%s called with a spinlock held", what);
}

// A new context that runs body when its turn comes.
Ctx *start_ctx(std::function<void()> body)
{
	Ctx *c = new Ctx;
	c->thread = std::thread([c, body] {
		std::unique_lock<std::mutex> lock(cpu);
		held = &lock;
		// The new thread may get cpu at once, but does nothing until the scheduler names it. A
		// spawned context therefore starts only when its creator blocks or ends.
		while (running != c)
			c->cv.wait(lock);
		body();
		c->done = true;
		// Joiners become ready before pick_next() is called; otherwise it could find nobody to run
		// and report a deadlock.
		for (Ctx *j : c->joiners)
			wake(j);
		c->joiners.clear();
		// The finished context is on no list, so it is never picked again. Its lock on cpu falls
		// when the lambda returns, and the next thread goes on.
		Ctx *next = pick_next();
		running = next;
		next->cv.notify_one();
	});
	spawned.push_back(c);
	wake(c);
	return c;
}

void join_ctx(Ctx *c)
{
	while (!c->done) {
		c->joiners.push_back(running);
		yield_cpu();
	}
}

// Frees finished contexts, so a handle from kstub_spawn() must not be used after kstub_reap(),
// kstub_settle() or kstub_reset() once its process has ended. The host join cannot block on cpu: a
// done thread had to release it before the caller could run.
void reap_contexts()
{
	for (auto it = spawned.begin(); it != spawned.end();) {
		if ((*it)->done) {
			(*it)->thread.join();
			delete *it;
			it = spawned.erase(it);
		} else {
			++it;
		}
	}
}

// ---- work items ----------------------------------------------------------

struct WorkState {
	bool pending = false;
	bool running = false;
	// The context that carries the item, set from the moment it is queued until no run is left.
	// Null means idle, which is what flushers and kfree() test.
	Ctx *exec = nullptr;
	std::vector<Ctx *> flushers;
};
std::map<const work_struct *, WorkState> works;

WorkState &work_state(const work_struct *work)
{
	auto it = works.find(work);
	if (it == works.end())
		die("work item %p used before INIT_WORK", static_cast<const void *>(work));
	return it->second;
}

void run_work(work_struct *work)
{
	WorkState &ws = work_state(work);
	while (ws.pending) {
		// Cleared before the call, so that a schedule_work() made during the run sets it again and
		// gets one more run in the same context instead of being lost.
		ws.pending = false;
		ws.running = true;
		work->func(work);
		ws.running = false;
	}
	// Must be null before the flushers resume, because they test it again and would otherwise go
	// back to waiting.
	ws.exec = nullptr;
	for (Ctx *f : ws.flushers)
		wake(f);
	ws.flushers.clear();
}

// Waits until the item is idle, including runs queued again in the meantime. An item that flushes
// itself could never finish, so that is fatal.
void wait_work_idle(WorkState &ws)
{
	if (ws.exec == running)
		die("a work item waits for itself");
	while (ws.exec) {
		ws.flushers.push_back(running);
		yield_cpu();
	}
}

// ---- recorded state ------------------------------------------------------

struct Param {
	std::string name;
	void *value;
	kstub_param_type type;
	size_t size;
	std::vector<unsigned char> initial;
};

// Built on first use, so a registration made during static initialisation of another source file
// finds the list ready.
std::vector<Param> &params()
{
	static std::vector<Param> all;
	return all;
}

std::map<std::string, std::string> &param_descriptions()
{
	static std::map<std::string, std::string> all;
	return all;
}
// A deque, because adding at its end leaves earlier strings in place, and charp parameters point
// straight into them.
std::deque<std::string> param_texts;

struct Fault {
	int countdown = 0;
	bool every = false;
};
Fault faults[KSTUB_FAULTS];

// Counts down to one failure: with countdown 3 the first two calls pass, the third fails, and
// later ones pass again. With every set, each call fails.
bool fault(kstub_fault kind)
{
	Fault &f = faults[kind];
	if (f.every)
		return true;
	return f.countdown > 0 && --f.countdown == 0;
}

std::string log_text;
std::vector<kstub_gpio_write> gpio_writes;
std::vector<kstub_rate> rate_records;
size_t invalid_writes;
std::set<unsigned int> gpios_requested;
std::set<unsigned int> gpios_sleeping;
unsigned int gpio_chip_base, gpio_chip_count;
std::set<dev_t> regions;
std::set<unsigned int> occupied_majors;
std::map<dev_t, cdev *> cdevs;
std::set<kstub_class *> classes;
std::vector<device *> devices;
std::map<const void *, size_t> allocations;
std::map<const mutex *, std::deque<Ctx *>> mutex_waiters;
bool loaded;
int open_files;

} // namespace

struct kstub_file {
	file f;
	inode i;
	cdev *c;
};

// ---- control side (kstub.h) -----------------------------------------------

extern "C" {

void kstub_reset(void)
{
	// Only the first reset takes cpu. The lock is then kept for good, apart from the waits inside
	// yield_cpu().
	if (!main_hold) {
		main_hold = new std::unique_lock<std::mutex>(cpu);
		held = main_hold;
		running = &main_ctx;
	}
	if (running != &main_ctx)
		die("kstub_reset outside the first process");
	reap_contexts();
	// A context that is still alive could hold pointers into the state cleared below, so a test
	// has to let its processes and work finish first.
	if (!spawned.empty() || !sleepers.empty() || !runq.empty())
		die("simulated contexts still run at reset");
	// Parameters return to the values they had at registration. This precedes clearing
	// param_texts, which charp parameters may still point into.
	for (Param &p : params())
		std::memcpy(p.value, p.initial.data(), p.size);
	param_texts.clear();
	for (Fault &f : faults)
		f = Fault();
	log_text.clear();
	gpio_writes.clear();
	rate_records.clear();
	invalid_writes = 0;
	gpios_requested.clear();
	gpios_sleeping.clear();
	gpio_chip_base = 0;
	// Together with base 0 this gives every number that gpio_is_valid() accepts a chip.
	gpio_chip_count = 512;
	regions.clear();
	occupied_majors.clear();
	cdevs.clear();
	for (kstub_class *c : classes)
		delete c;
	classes.clear();
	for (device *d : devices)
		delete d;
	devices.clear();
	for (auto &a : allocations)
		std::free(const_cast<void *>(a.first));
	allocations.clear();
	works.clear();
	mutex_waiters.clear();
	wq_waiters.clear();
	spinlocks_held = 0;
	for (Timer &t : timers)
		t = Timer();
	loaded = false;
	open_files = 0;
	irqs_off = in_irq = false;
	main_ctx.killed = false;
	unbounded_clock = false;
	now_ns = 0;
}

// Returns -1 for an unknown name, trailing text or a number outside the type's range, and leaves
// the variable unchanged. Base 0 accepts prefixes, so 0x10 is stored as 16.
int kstub_set_param(const char *name, const char *value)
{
	for (Param &p : params()) {
		if (p.name != name)
			continue;
		char *end;
		long v;
		switch (p.type) {
		case KSTUB_PARAM_charp:
			param_texts.emplace_back(value);
			*static_cast<char **>(p.value) = &param_texts.back()[0];
			return 0;
		case KSTUB_PARAM_int:
			v = std::strtol(value, &end, 0);
			if (*end || v < INT32_MIN || v > INT32_MAX)
				return -1;
			*static_cast<int *>(p.value) = static_cast<int>(v);
			return 0;
		case KSTUB_PARAM_short:
			v = std::strtol(value, &end, 0);
			if (*end || v < INT16_MIN || v > INT16_MAX)
				return -1;
			*static_cast<short *>(p.value) = static_cast<short>(v);
			return 0;
		case KSTUB_PARAM_ushort:
			v = std::strtol(value, &end, 0);
			if (*end || v < 0 || v > UINT16_MAX)
				return -1;
			*static_cast<unsigned short *>(p.value) = static_cast<unsigned short>(v);
			return 0;
		}
	}
	return -1;
}

size_t kstub_param_count(void)
{
	return params().size();
}

const char *kstub_param_name(size_t index)
{
	return index < params().size() ? params()[index].name.c_str() : nullptr;
}

const char *kstub_param_description(const char *name)
{
	auto it = param_descriptions().find(name);
	return it == param_descriptions().end() ? nullptr : it->second.c_str();
}

int kstub_load(void)
{
	if (loaded)
		die("module loaded twice");
	int r = kstub_module_init();
	// A failed init leaves the module unloaded, so kstub_unload() will not run its exit function.
	loaded = r == 0;
	return r;
}

int kstub_unload(void)
{
	if (!loaded)
		return 0;
	if (open_files)
		return -EBUSY;
	kstub_module_exit();
	loaded = false;
	return 0;
}

uint64_t kstub_now_ns(void)
{
	return now_ns;
}

void kstub_sleep_ms(unsigned int ms)
{
	msleep(ms);
}

// Polls in steps of 10 ms of virtual time until no work item is busy and no timer is due to call,
// so the clock can end a little past the last event. Silent timers are left out, as they would
// keep this waiting for ever. Spawned processes are not waited for.
void kstub_settle(void)
{
	for (;;) {
		bool busy = false;
		for (auto &w : works)
			busy = busy || w.second.exec;
		for (const Timer &t : timers)
			busy = busy || (t.armed && !t.silent);
		if (!busy) {
			reap_contexts();
			return;
		}
		msleep(10);
	}
}

uint64_t kstub_next_event_ns(void)
{
	// A ready context counts as an event at the present time; UINT64_MAX means that nothing is
	// due.
	return runq.empty() ? next_timed_event() : now_ns;
}

void kstub_reap(void)
{
	reap_contexts();
}

void kstub_unbounded_clock(void)
{
	unbounded_clock = true;
}

int kstub_open(unsigned int major, unsigned int minor, int flags, kstub_file **out)
{
	auto it = cdevs.find(MKDEV(major, minor));
	if (it == cdevs.end())
		return -ENXIO;
	kstub_file *f = new kstub_file;
	f->c = it->second;
	f->i.i_cdev = f->c;
	f->f.f_flags = static_cast<unsigned int>(flags);
	f->f.private_data = nullptr;
	// A driver without an open method accepts every open. A file refused by the driver is freed
	// and not counted, so it does not block kstub_unload().
	int r = f->c->ops->open ? f->c->ops->open(&f->i, &f->f) : 0;
	if (r) {
		delete f;
		return r;
	}
	open_files++;
	*out = f;
	return 0;
}

long kstub_ioctl(kstub_file *f, unsigned int cmd, void *arg)
{
	if (!f->c->ops->unlocked_ioctl)
		return -ENOTTY;
	long r = f->c->ops->unlocked_ioctl(&f->f, cmd, reinterpret_cast<unsigned long>(arg));
	// Drivers answer an unknown command with a code internal to the kernel, which user space sees
	// as ENOTTY.
	return r == -ENOIOCTLCMD ? -ENOTTY : r;
}

void kstub_close(kstub_file *f)
{
	if (f->c->ops->release)
		f->c->ops->release(&f->i, &f->f);
	open_files--;
	delete f;
}

kstub_process *kstub_spawn(void (*fn)(void *), void *arg)
{
	return reinterpret_cast<kstub_process *>(start_ctx([fn, arg] { fn(arg); }));
}

void kstub_join(kstub_process *p)
{
	join_ctx(reinterpret_cast<Ctx *>(p));
}

void kstub_kill(kstub_process *p)
{
	Ctx *c = reinterpret_cast<Ctx *>(p);
	c->killed = true;
	// Only a killable wait ends early, and the context must leave both lists before it is made
	// ready. In any other sleep the mark stays until fatal_signal_pending() is asked.
	if (c->wq && c->killable) {
		leave_wq(c);
		leave_sleepers(c);
		wake(c);
	}
}

// The array belongs to the recorder: a later GPIO write, kstub_clear_records() or kstub_reset()
// can invalidate the pointer.
size_t kstub_gpio_writes(const kstub_gpio_write **writes)
{
	*writes = gpio_writes.data();
	return gpio_writes.size();
}

size_t kstub_invalid_gpio_writes(void)
{
	return invalid_writes;
}

void kstub_gpio_can_sleep(unsigned int gpio)
{
	gpios_sleeping.insert(gpio);
}

void kstub_gpio_chip_only(unsigned int base, unsigned int count)
{
	gpio_chip_base = base;
	gpio_chip_count = count;
}

size_t kstub_rates(const kstub_rate **rates)
{
	*rates = rate_records.data();
	return rate_records.size();
}

void kstub_clear_records(void)
{
	gpio_writes.clear();
	rate_records.clear();
	invalid_writes = 0;
}

const char *kstub_log(void)
{
	return log_text.c_str();
}

void kstub_clear_log(void)
{
	log_text.clear();
}

// A positive nth fails just that call counted from now, a negative one fails every call, and 0
// turns the fault off.
void kstub_fail(kstub_fault kind, int nth)
{
	faults[kind].every = nth < 0;
	faults[kind].countdown = nth > 0 ? nth : 0;
}

void kstub_occupy_major(unsigned int major)
{
	occupied_majors.insert(major);
}

void kstub_usage(struct kstub_usage *u)
{
	u->regions = static_cast<int>(regions.size());
	u->cdevs = static_cast<int>(cdevs.size());
	u->classes = static_cast<int>(classes.size());
	u->devices = static_cast<int>(devices.size());
	u->allocations = static_cast<int>(allocations.size());
	u->timers = 0;
	u->timers_armed = 0;
	for (const Timer &t : timers) {
		u->timers += t.inited;
		u->timers_armed += t.armed;
	}
	u->gpios_requested = static_cast<int>(gpios_requested.size());
	u->works_busy = 0;
	for (auto &w : works)
		u->works_busy += w.second.exec != nullptr;
}

int kstub_device_exists(const char *name)
{
	for (const device *d : devices)
		if (d->name == name)
			return 1;
	return 0;
}

// ---- kernel side (kstub_kernel.h) -----------------------------------------

void kstub_param_register(const char *name, void *value, kstub_param_type type, size_t size)
{
	// Indexed by the parameter type, so the order here must match that of kstub_param_type.
	static const size_t sizes[] = {sizeof(int), sizeof(unsigned short), sizeof(short),
				       sizeof(char *)};
	if (sizes[type] != size)
		die("parameter %s: variable does not match its type", name);
	Param p{name, value, type, size, {}};
	p.initial.resize(size);
	std::memcpy(p.initial.data(), value, size);
	params().push_back(p);
}

void kstub_param_describe(const char *name, const char *text)
{
	param_descriptions()[name] = text;
}

int printk(const char *fmt, ...)
{
	char text[1024];
	va_list ap;
	va_start(ap, fmt);
	int n = std::vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	const char *body = text;
	char level = 'd';
	// A kernel log level is a \001 byte followed by one character: "\001" "3text" is logged as
	// "<3>text". Text without that prefix gets level d.
	if (text[0] == '\001' && text[1]) {
		level = text[1];
		body = text + 2;
	}
	log_text += '<';
	log_text += level;
	log_text += '>';
	log_text += body;
	if (std::getenv("KSTUB_LOG"))
		std::fprintf(stderr, "[%10.6f] <%c>%s", static_cast<double>(now_ns) / 1e9, level, body);
	return n;
}

void *kzalloc(size_t size, gfp_t)
{
	// The allocation flags are ignored: every allocation is treated as one that may sleep.
	check_may_sleep("kzalloc(GFP_KERNEL)");
	if (fault(KSTUB_FAIL_KZALLOC))
		return nullptr;
	void *p = std::calloc(1, size);
	allocations[p] = size;
	return p;
}

void kfree(const void *ptr)
{
	if (!ptr)
		return;
	auto it = allocations.find(ptr);
	if (it == allocations.end())
		die("kfree of memory not from kzalloc");
	const char *begin = static_cast<const char *>(ptr);
	const char *end = begin + it->second;
	// Tests whether an address lies in the block, end excluded. It finds the work items, mutexes
	// and wait queues embedded in the freed structure, which must all be idle.
	auto inside = [&](const void *p) {
		const char *c = static_cast<const char *>(p);
		return c >= begin && c < end;
	};
	for (auto &w : works)
		if (inside(w.first) && w.second.exec)
			die("freeing a work item that is queued or running");
	for (const Timer &t : timers)
		if (t.armed && inside(t.arg))
			die("freeing memory an armed timer uses");
	for (auto &m : mutex_waiters)
		if (inside(m.first) && (!m.second.empty() || m.first->owner))
			die("freeing a mutex that is held");
	for (auto q = wq_waiters.begin(); q != wq_waiters.end();) {
		if (!inside(q->first)) {
			++q;
			continue;
		}
		if (!q->second.empty())
			die("freeing a wait queue that has sleepers");
		q = wq_waiters.erase(q);
	}
	// Forgets the block's work items, so memory reused at the same address needs a fresh INIT_WORK
	// before it can be scheduled.
	for (auto w = works.begin(); w != works.end();)
		w = inside(w->first) ? works.erase(w) : std::next(w);
	allocations.erase(it);
	std::free(const_cast<void *>(ptr));
}

int register_chrdev_region(dev_t from, unsigned int count, const char *)
{
	if (fault(KSTUB_FAIL_REGION))
		return -EBUSY;
	// All numbers are checked before the first is taken, so a refused request leaves nothing
	// registered.
	for (unsigned int i = 0; i < count; i++)
		if (regions.count(from + i) || occupied_majors.count(MAJOR(from + i)))
			return -EBUSY;
	for (unsigned int i = 0; i < count; i++)
		regions.insert(from + i);
	return 0;
}

int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count, const char *name)
{
	// Tries majors from 254 down to 201 and registers through register_chrdev_region(), so an
	// injected region fault reaches this path as well.
	for (unsigned int major = 254; major > 200; major--) {
		if (occupied_majors.count(major) || regions.count(MKDEV(major, baseminor)))
			continue;
		int r = register_chrdev_region(MKDEV(major, baseminor), count, name);
		if (!r)
			*dev = MKDEV(major, baseminor);
		return r;
	}
	return -EBUSY;
}

void unregister_chrdev_region(dev_t from, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++)
		if (!regions.erase(from + i))
			die("unregistering a region that is not registered");
}

void cdev_init(cdev *c, const file_operations *fops)
{
	std::memset(c, 0, sizeof(*c));
	c->ops = fops;
}

int cdev_add(cdev *c, dev_t dev, unsigned int count)
{
	if (fault(KSTUB_FAIL_CDEV_ADD))
		return -ENOMEM;
	if (count != 1 || cdevs.count(dev))
		return -EBUSY;
	c->dev = dev;
	c->count = count;
	cdevs[dev] = c;
	return 0;
}

void cdev_del(cdev *c)
{
	auto it = cdevs.find(c->dev);
	if (it == cdevs.end() || it->second != c)
		die("cdev_del of a character device that was not added");
	cdevs.erase(it);
}

kstub_class *kstub_class_create(const char *name)
{
	if (fault(KSTUB_FAIL_CLASS))
		return static_cast<kstub_class *>(ERR_PTR(-ENOMEM));
	for (const kstub_class *c : classes)
		if (c->name == name)
			return static_cast<kstub_class *>(ERR_PTR(-EEXIST));
	kstub_class *c = new kstub_class;
	c->name = name;
	classes.insert(c);
	return c;
}

void class_destroy(kstub_class *c)
{
	if (!c || IS_ERR(c))
		return;
	if (!classes.erase(c))
		die("class_destroy of an unknown class");
	// Devices must be destroyed before their class, because each keeps a pointer to it.
	for (const device *d : devices)
		if (d->cls == c)
			die("class destroyed while its device %s exists", d->name.c_str());
	delete c;
}

device *device_create(kstub_class *c, device *, dev_t devt, void *, const char *fmt, ...)
{
	char name[64];
	va_list ap;
	va_start(ap, fmt);
	std::vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);
	if (!classes.count(c))
		die("device_create in an unknown class");
	if (fault(KSTUB_FAIL_DEVICE))
		return static_cast<device *>(ERR_PTR(-ENOMEM));
	for (const device *d : devices)
		if (d->name == name)
			return static_cast<device *>(ERR_PTR(-EEXIST));
	devices.push_back(new device{c, devt, name});
	return devices.back();
}

void device_destroy(kstub_class *c, dev_t devt)
{
	for (auto it = devices.begin(); it != devices.end(); ++it) {
		if ((*it)->cls == c && (*it)->devt == devt) {
			delete *it;
			devices.erase(it);
			return;
		}
	}
}

void kstub_mutex_init(mutex *lock, const char *name)
{
	lock->owner = nullptr;
	lock->name = name;
	mutex_waiters[lock].clear();
}

void mutex_lock(mutex *lock)
{
	check_may_sleep("mutex_lock");
	if (!lock->owner) {
		lock->owner = running;
		return;
	}
	if (lock->owner == running)
		die("mutex %s locked twice by one context", lock->name);
	mutex_waiters[lock].push_back(running);
	yield_cpu();
	// mutex_unlock() has already made this context the owner before waking it, so the lock is not
	// contested again here.
	if (lock->owner != running)
		die("woken without mutex %s", lock->name);
}

int mutex_trylock(mutex *lock)
{
	if (in_irq)
		die("mutex_trylock %s in interrupt context", lock->name);
	if (lock->owner)
		return 0;
	lock->owner = running;
	return 1;
}

void mutex_unlock(mutex *lock)
{
	if (lock->owner != running)
		die("mutex %s unlocked by a context that does not hold it", lock->name);
	auto &waiters = mutex_waiters[lock];
	if (waiters.empty()) {
		lock->owner = nullptr;
		return;
	}
	// Ownership passes straight to the longest waiter. A context that unlocks and at once locks
	// again therefore queues behind it.
	lock->owner = waiters.front();
	waiters.pop_front();
	wake(static_cast<Ctx *>(lock->owner));
}

void kstub_spin_init(spinlock_t *lock, const char *name)
{
	lock->held = 0;
	lock->name = name;
}

void spin_lock(spinlock_t *lock)
{
	// The timer callback can interrupt a context whose interrupts are on; if it then wanted the
	// same lock, a real processor would spin for ever.
	if (!in_irq && !irqs_off)
		die("spinlock %s taken with interrupts on: the tick takes it too", lock->name);
	// With one processor and no sleeping under a spinlock, a lock found held here can never be
	// released by waiting, so this is a deadlock and not contention.
	if (lock->held)
		die("spinlock %s taken twice", lock->name);
	lock->held = 1;
	spinlocks_held++;
}

void spin_unlock(spinlock_t *lock)
{
	if (!lock->held)
		die("spinlock %s unlocked but not held", lock->name);
	lock->held = 0;
	spinlocks_held--;
}

void init_waitqueue_head(wait_queue_head_t *wq)
{
	wq->initialised = 1;
	wq_waiters[wq].clear();
}

void wake_up_all(wait_queue_head_t *wq)
{
	if (!wq->initialised)
		die("wake_up_all on a wait queue that was not initialised");
	std::vector<Ctx *> list;
	// The queue is emptied before anyone resumes, so a context that waits again joins a fresh list
	// and is not woken twice by one call.
	list.swap(wq_waiters[wq]);
	for (Ctx *c : list) {
		c->wq = nullptr;
		leave_sleepers(c);
		wake(c);
	}
}

// Sleeps once and does not look at the condition, which the caller must test before and after. No
// wake-up is lost in between, as contexts switch only in yield_cpu(). A timeout of 0 or less means
// no time limit.
long kstub_wait_event(wait_queue_head_t *wq, long timeout, bool killable)
{
	check_may_sleep("wait_event");
	if (!wq->initialised)
		die("waiting on a wait queue that was not initialised");
	const uint64_t jiffy_ns = 1000000000ULL / HZ;
	uint64_t start = now_ns;
	Ctx *self = running;
	self->wq = wq;
	self->killable = killable;
	wq_waiters[wq].push_back(self);
	if (timeout > 0) {
		self->wake = now_ns + static_cast<uint64_t>(timeout) * jiffy_ns;
		self->order = ++order_counter;
		sleepers.push_back(self);
	}
	yield_cpu();
	if (timeout <= 0)
		return 0;
	// Whole jiffies only: with a timeout of 100, a wake-up after 30 jiffies returns 70, and one
	// after 100 or more returns 0.
	long passed = static_cast<long>((now_ns - start) / jiffy_ns);
	return passed >= timeout ? 0 : timeout - passed;
}

void msleep(unsigned int msecs)
{
	check_may_sleep("msleep");
	// Even a sleep of 0 ms yields: contexts that are already ready run first.
	running->wake = now_ns + msecs * 1000000ULL;
	running->order = ++order_counter;
	sleepers.push_back(running);
	yield_cpu();
}

void kstub_init_work(work_struct *work, work_func_t func)
{
	work->func = func;
	works[work] = WorkState();
}

bool schedule_work(work_struct *work)
{
	WorkState &ws = work_state(work);
	if (ws.pending)
		return false;
	ws.pending = true;
	// An item whose context still runs needs no second one, since run_work() sees pending and
	// loops. Two runs of one item thus never overlap.
	if (!ws.exec)
		ws.exec = start_ctx([work] { run_work(work); });
	return true;
}

bool flush_work(work_struct *work)
{
	check_may_sleep("flush_work");
	WorkState &ws = work_state(work);
	bool busy = ws.exec != nullptr;
	wait_work_idle(ws);
	return busy;
}

bool cancel_work_sync(work_struct *work)
{
	check_may_sleep("cancel_work_sync");
	WorkState &ws = work_state(work);
	bool was_pending = ws.pending;
	// A run that has not begun is dropped: its context still gets a turn, finds nothing pending
	// and ends. A run in progress is waited for.
	ws.pending = false;
	wait_work_idle(ws);
	return was_pending;
}

bool kstub_access_ok(const void *, unsigned long)
{
	return !fault(KSTUB_FAIL_ACCESS_OK);
}

unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
	check_may_sleep("copy_to_user");
	// The result is the number of bytes not copied, as in the kernel; here a copy either succeeds
	// whole or fails whole.
	if (!to || fault(KSTUB_FAIL_USER_COPY))
		return n;
	std::memcpy(to, from, n);
	return 0;
}

unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
	check_may_sleep("copy_from_user");
	if (!from || fault(KSTUB_FAIL_USER_COPY)) {
		// The destination is zeroed on failure, so a caller that ignores the result does not read
		// stale bytes.
		std::memset(to, 0, n);
		return n;
	}
	std::memcpy(to, from, n);
	return 0;
}

bool gpio_is_valid(int number)
{
	return number >= 0 && number < 512;
}

namespace {

bool gpio_has_chip(unsigned int gpio)
{
	// Subtracting instead of adding base and count avoids overflow. With base 32 and count 64, the
	// numbers 32 to 95 have a chip.
	return gpio >= gpio_chip_base && gpio - gpio_chip_base < gpio_chip_count;
}

} // namespace

// The kernels warn, 4.4 with a stack, when asked for an invalid number.
struct gpio_desc *gpio_to_desc(unsigned int gpio)
{
	// Only its address matters, as a non-null answer; nothing is stored in it.
	static int desc;
	if (!gpio_is_valid(static_cast<int>(gpio)))
		die("gpio_to_desc(%u): invalid GPIO", gpio);
	return gpio_has_chip(gpio) ? reinterpret_cast<gpio_desc *>(&desc) : nullptr;
}

int gpio_cansleep(unsigned int gpio)
{
	if (!gpio_is_valid(static_cast<int>(gpio)))
		die("gpio_cansleep(%u): no such GPIO number", gpio);
	return gpio_has_chip(gpio) && gpios_sleeping.count(gpio) ? 1 : 0;
}

int gpio_request_array(const gpio *array, size_t num)
{
	check_may_sleep("gpio_request_array");
	if (fault(KSTUB_FAIL_GPIO_REQUEST))
		return -EBUSY;
	if (fault(KSTUB_GPIO_NO_CHIP))
		return -EPROBE_DEFER;
	// The whole array is checked before any line is claimed or driven, so a failure leaves no line
	// requested and no write recorded.
	for (size_t i = 0; i < num; i++) {
		if (!gpio_is_valid(static_cast<int>(array[i].gpio)))
			return -EINVAL;
		// Valid numbers whose chip may still come: "try again later".
		if (!gpio_has_chip(array[i].gpio))
			return -EPROBE_DEFER;
		for (size_t j = 0; j < i; j++)
			if (array[j].gpio == array[i].gpio)
				return -EBUSY;
		if (gpios_requested.count(array[i].gpio))
			return -EBUSY;
	}
	for (size_t i = 0; i < num; i++) {
		gpios_requested.insert(array[i].gpio);
		// The request drives the line to its initial level.
		gpio_writes.push_back({now_ns, array[i].gpio,
				       (array[i].flags & GPIOF_OUT_INIT_HIGH) ? 1 : 0});
	}
	return 0;
}

void gpio_free_array(const gpio *array, size_t num)
{
	for (size_t i = 0; i < num; i++)
		if (!gpios_requested.erase(array[i].gpio))
			die("freeing gpio %u that is not requested", array[i].gpio);
}

void gpio_set_value(unsigned int number, int value)
{
	if (in_irq && gpios_sleeping.count(number))
		die("gpio %u can sleep: written in interrupt context", number);
	// A write to a line without a chip is counted and still recorded below, so a test can see
	// both.
	if (!gpio_is_valid(static_cast<int>(number)) || !gpio_has_chip(number))
		invalid_writes++;
	gpio_writes.push_back({now_ns, number, value});
}

unsigned long kstub_irq_save(void)
{
	// The earlier state is returned so that nested sections work: the inner restore keeps
	// interrupts off and only the outermost turns them on.
	unsigned long was = irqs_off;
	irqs_off = true;
	return was;
}

void kstub_irq_restore(unsigned long flags)
{
	irqs_off = flags != 0;
}

task_struct *kstub_current(void)
{
	return reinterpret_cast<task_struct *>(running);
}

bool fatal_signal_pending(task_struct *task)
{
	return reinterpret_cast<Ctx *>(task)->killed;
}

// ---- the step timer service ---------------------------------------------

int qx_hrtimer_init(unsigned int *handle, int timer_num)
{
	check_may_sleep("qx_hrtimer_init");
	if (fault(KSTUB_FAIL_TIMER_INIT))
		return -1;
	if (timer_num < 0 || timer_num > 1 || timers[timer_num].inited)
		die("qx_hrtimer_init of timer %d: bad or busy", timer_num);
	timers[timer_num] = Timer();
	timers[timer_num].inited = true;
	*handle = static_cast<unsigned int>(timer_num) + 1;
	return 0;
}

// Handles are the timer number plus one, so 0 is refused, and so is a handle whose timer was
// released.
static Timer &timer_of(unsigned int handle)
{
	if (handle < 1 || handle > 2 || !timers[handle - 1].inited)
		die("step timer handle %u is not set up", handle);
	return timers[handle - 1];
}

int qx_hrtimer_start(unsigned int handle, qx_hrtimer_fn fn, void *arg, unsigned int hz)
{
	Timer &t = timer_of(handle);
	// Recorded before the injected failure, so refused starts show up too. The last field is 1 for
	// a start and 0 for a change of rate.
	rate_records.push_back({now_ns, static_cast<int>(handle - 1), hz, 1});
	if (fault(KSTUB_FAIL_TIMER_START))
		return -1;
	if (!fn)
		die("step timer started without a callback");
	t.fn = fn;
	t.arg = arg;
	t.hz = hz;
	t.armed = true;
	t.silent = fault(KSTUB_TIMER_NEVER_CALLS);
	t.next = now_ns + interval_ns(hz);
	return 0;
}

int qx_hrtimer_set_hz(unsigned int handle, unsigned int hz)
{
	Timer &t = timer_of(handle);
	// The time of a call already due stays as it is; only fire_timer() uses the new rate, when it
	// plans the call after the current one.
	t.hz = hz;
	rate_records.push_back({now_ns, static_cast<int>(handle - 1), hz, 0});
	return 0;
}

int qx_hrtimer_deinit(unsigned int handle)
{
	check_may_sleep("qx_hrtimer_deinit");
	Timer &t = timer_of(handle);
	// Clears armed and inited together: no callback follows, and the old handle is fatal to use
	// until the timer is set up again.
	t = Timer();
	return 0;
}

} // extern "C"
