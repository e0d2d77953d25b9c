// SPDX-License-Identifier: MIT
// Units delivered to readers per second: the zero-copy ring buffer against a
// plain copying queue (mutex + condition variable, each unit memcpy'd into
// each reader's queue), same unit sizes, reader counts and reader work.
//
// In both, the producer stamps a sequence number into the first and last
// bytes of each unit and readers read those two words back; producing the
// unit's content is the same cost for both and is left out, so what is
// timed is the hand-over itself.
#include <utils/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSizes[] = {1024, 64 * 1024, 512 * 1024};
constexpr unsigned kReaderCounts[] = {1, 4, 8};
constexpr unsigned kUnitsInArea = 16; // ring area and queue depth, in units

struct Result {
	double seconds = 0;
	uint64_t published = 0;
	uint64_t delivered = 0; // summed over readers
	uint64_t bad = 0;       // a unit whose two stamps disagree
};

void stamp(uint8_t *unit, uint32_t size, uint32_t seq)
{
	std::memcpy(unit, &seq, sizeof(seq));
	std::memcpy(unit + size - sizeof(seq), &seq, sizeof(seq));
}

bool stamps_agree(const uint8_t *unit, uint32_t size)
{
	uint32_t head, tail;
	std::memcpy(&head, unit, sizeof(head));
	std::memcpy(&tail, unit + size - sizeof(tail), sizeof(tail));
	return head == tail;
}

// Runs step in batches for the given time; the number of steps that
// returned true, and the seconds taken.
template <typename Step> uint64_t repeat_for(double seconds, double *elapsed, Step step)
{
	uint64_t done = 0;
	auto start = Clock::now();
	auto end = start + std::chrono::duration<double>(seconds);
	while (Clock::now() < end)
		for (int batch = 0; batch < 64; batch++)
			done += step();
	*elapsed = std::chrono::duration<double>(Clock::now() - start).count();
	return done;
}

// Per-reader counters, each reader writing only its own.
struct ReaderCounts {
	std::vector<uint64_t> delivered, bad;
	explicit ReaderCounts(unsigned readers) : delivered(readers), bad(readers) {}
	void add_to(Result *result) const
	{
		for (size_t r = 0; r < delivered.size(); r++) {
			result->delivered += delivered[r];
			result->bad += bad[r];
		}
	}
};

// How every waiting thread of both contenders waits: a short spin, then
// the condition variable (or, with --spin, yielding only). The waking side
// changes the state first and then looks for sleepers under the mutex, so
// no wake-up is lost.
bool spin_only;

class Wakeup {
public:
	template <typename Ready> void wait(Ready ready)
	{
		for (int i = 0; i < kSpins || spin_only; i++) {
			if (ready())
				return;
			sched_yield();
		}
		std::unique_lock<std::mutex> lock(mutex_);
		sleepers_++;
		cond_.wait(lock, ready);
		sleepers_--;
	}
	void wake()
	{
		if (spin_only)
			return;
		std::lock_guard<std::mutex> guard(mutex_);
		if (sleepers_)
			cond_.notify_all();
	}

private:
	static constexpr int kSpins = 100;
	std::mutex mutex_;
	std::condition_variable cond_;
	unsigned sleepers_ = 0;
};

// ---- ring buffer -------------------------------------------------------------

// Readers wait for the push callback to count a new unit.
struct PushSignal {
	std::atomic<uint32_t> pushes{0};
	Wakeup wakeup;
};

void on_push(void *arg)
{
	auto *signal = static_cast<PushSignal *>(arg);
	signal->pushes++;
	signal->wakeup.wake();
}

// A reader's progress, on a cache line of its own.
struct alignas(64) Progress {
	std::atomic<uint32_t> seq{0};
};

// The ring's producer never waits, so a producer faster than its readers
// loses units for them. To compare like with like, the producer here stays
// at most kLead units ahead of the slowest reader: every unit reaches every
// reader, with as many units in flight as each copying queue holds.
constexpr uint32_t kLead = kUnitsInArea;

Result run_ring(uint32_t size, unsigned readers, double seconds)
{
	constexpr int32_t key = 9001;
	ringbuffer *rb = ringbuffer_create(key, size * kUnitsInArea, 64);
	if (!rb) {
		std::fprintf(stderr, "bench_ringbuffer: cannot create a %u-byte ring\n",
			     size * kUnitsInArea);
		std::exit(1);
	}
	PushSignal signal;
	ringbuffer_register_push_cb(rb, on_push, &signal);
	std::atomic<bool> running{true};
	std::vector<Progress> progress(readers);
	ReaderCounts counts(readers);
	std::vector<std::thread> threads;
	for (unsigned r = 0; r < readers; r++)
		threads.emplace_back([&, r] {
			ringbuffer_reader reader{};
			ringbuffer_attach(key, &reader);
			bool positioned = false;
			while (running.load(std::memory_order_relaxed)) {
				uint32_t before = signal.pushes.load();
				ringbuffer_unit_info info{};
				int rc = positioned ? ringbuffer_get_next_unit(&reader, &info)
						    : ringbuffer_get_latest_unit(&reader, &info);
				if (rc == 0) {
					counts.bad[r] += !stamps_agree(info.addr, info.length);
					ringbuffer_put_unit(&reader, &info);
					counts.delivered[r]++;
					progress[r].seq.store(reader.seq,
							      std::memory_order_release);
					positioned = true;
				} else if (rc == RINGBUFFER_ERR_NO_UNIT && positioned) {
					positioned = false; // fell behind: go to the newest
				} else {
					signal.wakeup.wait([&] {
						return signal.pushes.load() != before || !running;
					});
				}
			}
			ringbuffer_detach(&reader);
		});

	auto slowest = [&] {
		uint32_t least = UINT32_MAX;
		for (auto &p : progress)
			least = std::min(least, p.seq.load(std::memory_order_acquire));
		return least;
	};
	Result result;
	uint32_t seq = 0;
	result.published = repeat_for(seconds, &result.seconds, [&] {
		while (seq - slowest() >= kLead)
			sched_yield();
		ringbuffer_wbuf w{};
		if (ringbuffer_get_empty_buffer(rb, size, &w) != 0) {
			sched_yield();
			return false;
		}
		stamp(w.addr, size, ++seq);
		ringbuffer_push_unit(rb, &w);
		return true;
	});
	running = false;
	signal.wakeup.wake();
	for (auto &t : threads)
		t.join();
	counts.add_to(&result);
	ringbuffer_destroy(rb);
	return result;
}

// ---- copying queue -----------------------------------------------------------

// One bounded queue per reader; the producer copies each unit into every
// queue and waits while one is full. Readers use the unit in their queue
// slot, so each delivery costs exactly one copy.
struct CopyQueue {
	std::mutex mutex; // head, count and the slots' contents
	std::vector<uint8_t> slots;
	unsigned head = 0;
	std::atomic<unsigned> count{0}; // atomic for the waits' spin only
	Wakeup not_empty, not_full;
};

Result run_copy(uint32_t size, unsigned readers, double seconds)
{
	std::vector<CopyQueue> queues(readers);
	for (auto &q : queues)
		q.slots.resize(static_cast<size_t>(size) * kUnitsInArea);
	std::atomic<bool> running{true};
	ReaderCounts counts(readers);
	std::vector<std::thread> threads;
	for (unsigned r = 0; r < readers; r++)
		threads.emplace_back([&, r] {
			CopyQueue &q = queues[r];
			for (;;) {
				q.not_empty.wait([&] { return q.count.load() || !running; });
				const uint8_t *unit;
				{
					std::lock_guard<std::mutex> lock(q.mutex);
					if (!q.count)
						return;
					unit = &q.slots[static_cast<size_t>(q.head) * size];
				}
				counts.bad[r] += !stamps_agree(unit, size);
				counts.delivered[r]++;
				{
					std::lock_guard<std::mutex> lock(q.mutex);
					q.head = (q.head + 1) % kUnitsInArea;
					q.count--;
				}
				q.not_full.wake();
			}
		});

	Result result;
	std::vector<uint8_t> source(size);
	uint32_t seq = 0;
	result.published = repeat_for(seconds, &result.seconds, [&] {
		stamp(source.data(), size, ++seq);
		for (auto &q : queues) {
			q.not_full.wait([&] { return q.count.load() < kUnitsInArea; });
			{
				std::lock_guard<std::mutex> lock(q.mutex);
				unsigned tail = (q.head + q.count) % kUnitsInArea;
				std::memcpy(&q.slots[static_cast<size_t>(tail) * size],
					    source.data(), size);
				q.count++;
			}
			q.not_empty.wake();
		}
		return true;
	});
	running = false;
	for (auto &q : queues)
		q.not_empty.wake();
	for (auto &t : threads)
		t.join();
	counts.add_to(&result);
	return result;
}

// ---- one thread, no contention -------------------------------------------

// The work of handing one unit to every reader, done by one thread: what
// each design costs in instructions and memory traffic, without the lock
// hand-overs between threads. Nanoseconds per unit.
template <typename Step> double ns_per_unit(double seconds, Step step)
{
	double elapsed;
	uint64_t units = repeat_for(seconds, &elapsed, [&] {
		step();
		return true;
	});
	return elapsed * 1e9 / units;
}

double ring_one_thread(uint32_t size, unsigned readers, double seconds)
{
	constexpr int32_t key = 9002;
	ringbuffer *rb = ringbuffer_create(key, size * kUnitsInArea, 64);
	std::vector<ringbuffer_reader> rd(readers);
	for (auto &r : rd)
		ringbuffer_attach(key, &r);
	uint32_t seq = 0;
	uint64_t bad = 0;
	double ns = ns_per_unit(seconds, [&] {
		ringbuffer_wbuf w{};
		if (ringbuffer_get_empty_buffer(rb, size, &w) != 0) {
			bad++; // every unit is put back at once: there is always room
			return;
		}
		stamp(w.addr, size, ++seq);
		ringbuffer_push_unit(rb, &w);
		for (auto &r : rd) {
			ringbuffer_unit_info info{};
			if (ringbuffer_get_next_unit(&r, &info) != 0 &&
			    ringbuffer_get_latest_unit(&r, &info) != 0)
				continue;
			bad += !stamps_agree(info.addr, info.length);
			ringbuffer_put_unit(&r, &info);
		}
	});
	ringbuffer_destroy(rb);
	for (auto &r : rd)
		ringbuffer_detach(&r);
	return bad ? -1 : ns;
}

double copy_one_thread(uint32_t size, unsigned readers, double seconds)
{
	std::vector<CopyQueue> queues(readers);
	for (auto &q : queues)
		q.slots.resize(static_cast<size_t>(size) * kUnitsInArea);
	std::vector<uint8_t> source(size);
	uint32_t seq = 0;
	uint64_t bad = 0;
	double ns = ns_per_unit(seconds, [&] {
		stamp(source.data(), size, ++seq);
		for (auto &q : queues) {
			std::lock_guard<std::mutex> lock(q.mutex);
			q.head = (q.head + 1) % kUnitsInArea;
			uint8_t *slot = &q.slots[static_cast<size_t>(q.head) * size];
			std::memcpy(slot, source.data(), size);
			bad += !stamps_agree(slot, size);
		}
	});
	return bad ? -1 : ns;
}

// ---- driver --------------------------------------------------------------

// The fastest of a few runs: other load on the machine only ever slows a run.
Result best_of(Result (*run)(uint32_t, unsigned, double), uint32_t size, unsigned readers,
	       double seconds)
{
	Result best;
	for (int i = 0; i < 3; i++) {
		Result r = run(size, readers, seconds);
		best.bad += r.bad;
		if (r.delivered / r.seconds > (best.seconds ? best.delivered / best.seconds : 0)) {
			uint64_t bad = best.bad;
			best = r;
			best.bad = bad;
		}
	}
	return best;
}

void usage(FILE *out)
{
	std::fprintf(out, "usage: bench_ringbuffer [--seconds S] [--spin]\n"
			  "Times units delivered to 1, 4 and 8 readers for 1 KiB, 64 KiB and\n"
			  "512 KiB units: the zero-copy ring buffer against a copying queue\n"
			  "(mutex + condition variable + memcpy to each reader), and prints the\n"
			  "ratios. Each figure is the best of three runs of S seconds (default\n"
			  "0.3). Waiting threads spin briefly, then sleep on a condition\n"
			  "variable; --spin makes them only yield (for qemu-arm, whose user-mode\n"
			  "emulation loses condition-variable wake-ups).\n");
}

std::string rate(double per_second, const char *unit)
{
	const char *prefix[] = {"", "k", "M", "G", "T"};
	int i = 0;
	while (per_second >= 1000 && i < 4) {
		per_second /= 1000;
		i++;
	}
	char text[32];
	std::snprintf(text, sizeof(text), "%7.2f %s%s/s", per_second, prefix[i], unit);
	return text;
}

} // namespace

int main(int argc, char **argv)
{
	double seconds = 0.3;
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		if (arg == "--help" || arg == "-h") {
			usage(stdout);
			return 0;
		}
		if (arg == "--spin") {
			spin_only = true;
			continue;
		}
		if (arg == "--seconds" && i + 1 < argc) {
			char *end;
			seconds = std::strtod(argv[++i], &end);
			if (*end || seconds <= 0 || seconds > 60) {
				std::fprintf(stderr, "bench_ringbuffer: bad --seconds '%s'\n",
					     argv[i]);
				return 2;
			}
			continue;
		}
		std::fprintf(stderr, "bench_ringbuffer: unknown argument '%s'\n", argv[i]);
		usage(stderr);
		return 2;
	}

	struct Row {
		uint32_t size;
		unsigned readers;
		Result ring, copy;
	};
	std::vector<Row> rows;
	uint64_t bad = 0;
	// The row the goal is set for: 64 KiB units to 4 readers.
	auto is_headline = [](uint32_t size, unsigned readers) {
		return size == 64 * 1024 && readers == 4;
	};
	double headline_threaded = 0, headline_one_thread = 0;
	std::printf("%-9s %-7s | %-14s %-14s %-16s %6s | %-14s %-16s\n", "unit", "readers",
		    "ring pushed", "ring delivered", "ring bytes", "lost", "copy delivered",
		    "copy bytes");
	for (uint32_t size : kSizes)
		for (unsigned readers : kReaderCounts) {
			Row row{size, readers, best_of(run_ring, size, readers, seconds),
				best_of(run_copy, size, readers, seconds)};
			const Result &g = row.ring, &c = row.copy;
			double offered = static_cast<double>(g.published) * readers;
			double lost = offered > 0 ? 100.0 * (1 - g.delivered / offered) : 0;
			std::printf("%6u KiB %-7u | %s %s %s %5.1f%% | %s %s\n", size / 1024,
				    readers, rate(g.published / g.seconds, "u").c_str(),
				    rate(g.delivered / g.seconds, "u").c_str(),
				    rate(g.delivered * double(size) / g.seconds, "B").c_str(),
				    std::max(lost, 0.0), rate(c.delivered / c.seconds, "u").c_str(),
				    rate(c.delivered * double(size) / c.seconds, "B").c_str());
			std::fflush(stdout);
			bad += g.bad + c.bad;
			rows.push_back(row);
		}

	std::printf("\nratio ring / copying queue, units delivered per second\n");
	std::printf("%-9s", "unit");
	for (unsigned readers : kReaderCounts)
		std::printf(" %7u rd", readers);
	std::printf("\n");
	for (uint32_t size : kSizes) {
		std::printf("%6u KiB", size / 1024);
		for (const Row &row : rows)
			if (row.size == size) {
				double ring = row.ring.delivered / row.ring.seconds;
				double copy = row.copy.delivered / row.copy.seconds;
				double ratio = copy > 0 ? ring / copy : 0.0;
				if (is_headline(size, row.readers))
					headline_threaded = ratio;
				std::printf(" %9.1fx", ratio);
			}
		std::printf("\n");
	}

	std::printf("\none thread serving every reader in turn (no hand-over between threads)\n");
	std::printf("%-9s %-7s | %10s %10s %8s\n", "unit", "readers", "ring ns/u", "copy ns/u",
		    "ratio");
	for (uint32_t size : kSizes)
		for (unsigned readers : kReaderCounts) {
			double ring = ring_one_thread(size, readers, seconds);
			double copy = copy_one_thread(size, readers, seconds);
			bad += ring < 0 || copy < 0;
			if (is_headline(size, readers))
				headline_one_thread = ring > 0 ? copy / ring : 0.0;
			std::printf("%6u KiB %-7u | %10.0f %10.0f %7.1fx\n", size / 1024, readers,
				    ring, copy, ring > 0 ? copy / ring : 0.0);
		}
	std::printf("\n64 KiB x 4 readers, ring / copying queue: threaded %.1fx, one thread %.1fx"
		    " (goal >= 1.0x each)\n",
		    headline_threaded, headline_one_thread);
	if (bad) {
		std::fprintf(stderr, "bench_ringbuffer: %llu units arrived torn\n",
			     static_cast<unsigned long long>(bad));
		return 1;
	}
	return 0;
}
