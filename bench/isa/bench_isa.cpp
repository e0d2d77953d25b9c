// SPDX-License-Identifier: MIT
// Instruction counts of the board's hot paths and of their peers, under
// qemu-arm -cpu arm926 with the counting plugin (plugin.c). Each
// measurement is a marked region; this program prints one line per region,
//
//     measure ID ROW SIDE OPERATIONS
//
// and the plugin one "count ID INSTRUCTIONS SYSCALLS" line; run.sh joins
// them, takes off the cost of an empty region and prints the table.
// Inputs are fixed, so regions of pure computation count the same on every
// run; those that wait for the loop or read the clock vary a little. Each
// group of rows is a function that is never inlined: the loop code around
// a region, counted with it, then does not change with the other groups.
#include "cares_local.h"
#include "crc32.h"
#include "dns_test_util.h"
#include "isa_marker.h"

#include <dms/dms.h>
#include <utils/audio.h>
#include <utils/bytes.h>
#include <utils/dns.h>
#include <utils/dns_codec.h>
#include <utils/gb2312.h>
#include <utils/inetd.h>
#include <utils/ringbuffer.h>
#include <utils/time.h>
#include <utils/utf8.h>

#include <ares.h>
#include <event2/event.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <netdb.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

// The fixed-point resampler, built twice under two prefixes (peers.sh).
extern "C" {
struct SpeexResamplerState_;
#define ISA_SPEEX(prefix)                                                                        \
	SpeexResamplerState_ *prefix##_resampler_init(uint32_t channels, uint32_t in_rate,       \
						      uint32_t out_rate, int quality, int *err); \
	int prefix##_resampler_process_int(SpeexResamplerState_ *st, uint32_t channel,           \
					   const int16_t *in, uint32_t *in_len, int16_t *out,    \
					   uint32_t *out_len);                                   \
	void prefix##_resampler_destroy(SpeexResamplerState_ *st);
ISA_SPEEX(speexgen)
ISA_SPEEX(speexarm)
}

namespace {

unsigned next_id = 2; // 0 and 1: the empty regions

// Runs body inside a region and prints its line.
template <typename Body>
void measure(const char *row, const char *side, unsigned long ops, Body body, bool all = false)
{
	unsigned id = next_id++;
	isa::begin(id, all);
	body();
	isa::end(id, all);
	std::printf("measure %u %s %s %lu\n", id, row, side, ops);
}

// Regions that begin and end on another thread (the loop's): the id is
// taken here, the line printed when the region is over.
unsigned take_id(const char *row, const char *side, unsigned long ops)
{
	unsigned id = next_id++;
	std::printf("measure %u %s %s %lu\n", id, row, side, ops);
	return id;
}

// Keeps a result alive without a store the compiler could drop.
template <typename T> void keep(const T &value)
{
	asm volatile("" : : "r"(&value) : "memory");
}

// ---- CRC-32 over 8 KiB, and the bus message around it ----

alignas(8) unsigned char data[8192];

void fill_data()
{
	uint32_t x = 0x12345678u;
	for (auto &b : data) {
		x = x * 1103515245u + 12345u;
		b = static_cast<unsigned char>(x >> 16);
	}
}

__attribute__((noinline)) void crc_rows()
{
	constexpr int kRounds = 4;
	measure("crc32_8k", "ours", kRounds * sizeof(data), [] {
		for (int i = 0; i < kRounds; i++)
			keep(dms::crc32(data, sizeof(data)));
	});
	measure("crc32_8k", "peer", kRounds * sizeof(data), [] {
		for (int i = 0; i < kRounds; i++)
			keep(crc32(0, data, sizeof(data)));
	});
	// A 64-byte message built, summed and checked as the bus does.
	alignas(4) static unsigned char msg[DMS_MSG_LEN(64)];
	std::memcpy(msg + DMS_HDR_LEN, data, 64);
	constexpr int kMessages = 16;
	measure("bus_msg_64", "ours", kMessages, [] {
		for (int i = 0; i < kMessages; i++) {
			dms_msg_build_header(msg, 7001, 7002, 0x1234, 64);
			dms_msg_set_crc(msg);
			keep(dms_msg_sanity_check(msg, sizeof(msg)));
		}
	});
}

// ---- the clock ----

// The same clock read with a 32-bit division.
uint64_t reference_get_us()
{
	timespec now = {};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<uint64_t>(now.tv_sec) * 1000000u +
	       static_cast<uint32_t>(now.tv_nsec) / 1000u;
}

__attribute__((noinline)) void clock_rows()
{
	constexpr int kReads = 64;
	measure("get_us", "ours", kReads, [] {
		for (int i = 0; i < kReads; i++)
			keep(torv_get_us());
	});
	measure("get_us", "peer", kReads, [] {
		for (int i = 0; i < kReads; i++)
			keep(reference_get_us());
	});
}

// ---- Internet checksum ----

__attribute__((noinline)) void checksum_rows()
{
	constexpr unsigned kLen = 1500;
	constexpr int kRounds = 4;
	measure("checksum", "ours", 2 * kRounds * kLen, [] {
		for (int i = 0; i < kRounds; i++) {
			keep(checksum(data, kLen));
			keep(checksum(data + 1, kLen)); // an odd start
		}
	});
}

// ---- PCM, 20 ms blocks ----

__attribute__((noinline)) void pcm_rows()
{
	constexpr int kBlocks = 8;
	constexpr int kIn8k = 160, kIn16k = 320; // samples in 20 ms
	alignas(4) static int16_t tone[kIn16k];
	for (int i = 0; i < kIn16k; i++)
		tone[i] = static_cast<int16_t>((i * 2654435761u) >> 20) - 2048;
	alignas(4) static int16_t buf[2 * kIn16k];
	static int32_t state[AUDIO_PCM_UPSAMPLE_STATE_WORDS];
	audio_pcm_double_upsample_init(state, sizeof(state));

	measure("pcm_up", "ours", kBlocks, [] {
		for (int b = 0; b < kBlocks; b++) {
			std::memcpy(buf, tone, kIn8k * 2);
			keep(audio_pcm_double_upsample(buf, kIn8k * 2, state));
		}
	});
	measure("pcm_down", "ours", kBlocks, [] {
		for (int b = 0; b < kBlocks; b++) {
			std::memcpy(buf, tone, kIn16k * 2);
			keep(audio_pcm_half_downsample(buf, kIn16k * 2));
		}
	});
	// The peer converts from tone into buf: the copy above stands for the
	// output of its conversion.
	auto speex = [](const char *side, auto init, auto process, auto destroy) {
		int err = 0;
		SpeexResamplerState_ *up = init(1, 8000, 16000, 0, &err);
		SpeexResamplerState_ *down = init(1, 16000, 8000, 0, &err);
		measure("pcm_up", side, kBlocks, [&] {
			for (int b = 0; b < kBlocks; b++) {
				uint32_t in_len = kIn8k, out_len = kIn16k;
				process(up, 0, tone, &in_len, buf, &out_len);
				std::memcpy(buf + kIn16k, tone, kIn8k * 2);
			}
		});
		measure("pcm_down", side, kBlocks, [&] {
			for (int b = 0; b < kBlocks; b++) {
				uint32_t in_len = kIn16k, out_len = kIn8k;
				process(down, 0, tone, &in_len, buf, &out_len);
				std::memcpy(buf + kIn16k, tone, kIn16k * 2);
			}
		});
		destroy(up);
		destroy(down);
	};
	speex("peer", speexgen_resampler_init, speexgen_resampler_process_int,
	      speexgen_resampler_destroy);
	speex("peer_asm", speexarm_resampler_init, speexarm_resampler_process_int,
	      speexarm_resampler_destroy);
}

// ---- DNS answer walk: two A records ----

// Header, question for example.com A IN, two answers with a name pointer.
// clang-format off
const unsigned char kResponse[] = {
	0x12, 0x34, 0x81, 0x80, 0, 1, 0, 2, 0, 0, 0, 0,           // header
	7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, // question name
	0, 1, 0, 1,                                               // A IN
	0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0x0e, 0x10, 0, 4, 10, 0, 0, 1, // answer 1
	0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0x0e, 0x10, 0, 4, 10, 0, 0, 2, // answer 2
};
// clang-format on
constexpr int kQuestionLen = 17;

__attribute__((noinline)) void dns_rows()
{
	constexpr int kWalks = 16;
	static unsigned char response[sizeof(kResponse)];
	std::memcpy(response, kResponse, sizeof(kResponse));
	measure("dns_walk", "ours", kWalks, [] {
		for (int i = 0; i < kWalks; i++) {
			uint32_t addrs[4];
			keep(dns_response_addrs(response, sizeof(response), kQuestionLen, addrs,
						4));
		}
	});
	measure("dns_walk", "peer", kWalks, [] {
		for (int i = 0; i < kWalks; i++) {
			hostent *host = nullptr;
			ares_addrttl ttls[4];
			int count = 4;
			if (ares_parse_a_reply(response, sizeof(response), &host, ttls, &count) ==
			    ARES_SUCCESS)
				ares_free_hostent(host);
			keep(count);
		}
	});
}

// ---- ring buffer: 64 KiB units, 4 readers, one thread ----

constexpr uint32_t kUnit = 64 * 1024;
constexpr unsigned kReaders = 4, kDepth = 16;

// The peer: a mutex-guarded queue of kDepth units, each copied in by the
// producer and out by every reader.
struct CopyingQueue {
	pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
	std::vector<unsigned char> area = std::vector<unsigned char>(kDepth * kUnit);
	uint32_t pushed = 0, next[kReaders] = {};
	void push(const unsigned char *unit)
	{
		pthread_mutex_lock(&lock);
		std::memcpy(&area[(pushed % kDepth) * kUnit], unit, kUnit);
		pushed++;
		pthread_mutex_unlock(&lock);
	}
	bool fetch(unsigned reader, unsigned char *out)
	{
		pthread_mutex_lock(&lock);
		bool ok = next[reader] < pushed;
		if (ok)
			std::memcpy(out, &area[(next[reader]++ % kDepth) * kUnit], kUnit);
		pthread_mutex_unlock(&lock);
		return ok;
	}
};

__attribute__((noinline)) void ring_rows()
{
	constexpr int kUnits = 16;
	ringbuffer *rb = ringbuffer_create(4242, kDepth * kUnit, kDepth);
	static ringbuffer_reader readers[kReaders];
	for (auto &r : readers)
		ringbuffer_attach(4242, &r);
	auto publish = [rb] {
		ringbuffer_wbuf w;
		if (ringbuffer_get_empty_buffer(rb, kUnit, &w) == 0)
			ringbuffer_push_unit(rb, &w);
	};
	publish();
	for (auto &r : readers) {
		ringbuffer_unit_info info;
		if (ringbuffer_get_latest_unit(&r, &info) == 0)
			ringbuffer_put_unit(&r, &info);
	}
	measure("ring_64k", "ours", kUnits, [&] {
		for (int u = 0; u < kUnits; u++) {
			publish();
			for (auto &r : readers) {
				ringbuffer_unit_info info;
				if (ringbuffer_get_next_unit(&r, &info) == 0)
					ringbuffer_put_unit(&r, &info);
			}
		}
	});
	for (auto &r : readers)
		ringbuffer_detach(&r);
	ringbuffer_destroy(rb);

	auto *queue = new CopyingQueue;
	std::vector<unsigned char> unit(kUnit), out(kUnit);
	measure("ring_64k", "peer", kUnits, [&] {
		for (int u = 0; u < kUnits; u++) {
			queue->push(unit.data());
			for (unsigned r = 0; r < kReaders; r++)
				keep(queue->fetch(r, out.data()));
		}
	});
	delete queue;
}

// ---- text conversion, per character ----

// 36 characters, ASCII and CJK (all in GB2312).
const char kText[] = "Camera 1 \xe5\x89\x8d\xe9\x97\xa8 entrance \xe4\xba\x91\xe5\x8f\xb0 "
		     "pan \xe5\xb7\xa6 tilt \xe4\xb8\x8a";
constexpr unsigned long kTextChars = 36;

void iconv_row(const char *row, const char *to, const char *from, const void *in, size_t in_len,
	       int rounds)
{
	iconv_t cd = iconv_open(to, from);
	if (cd == reinterpret_cast<iconv_t>(-1)) {
		std::fprintf(stderr, "bench_isa: iconv_open(%s, %s) failed\n", to, from);
		return;
	}
	measure(row, "peer", rounds * kTextChars, [&] {
		for (int i = 0; i < rounds; i++) {
			char out[256];
			char *src = const_cast<char *>(static_cast<const char *>(in));
			char *dst = out;
			size_t left = in_len, room = sizeof(out);
			keep(iconv(cd, &src, &left, &dst, &room));
		}
	});
	iconv_close(cd);
}

__attribute__((noinline)) void charset_rows()
{
	constexpr int kRounds = 4;
	static unsigned short ucs2[64];
	static char gb[128];
	const int text_len = static_cast<int>(std::strlen(kText));
	int ucs2_len = charsetUTF8ToUCS2String(ucs2, sizeof(ucs2), kText, text_len);
	int gb_len = charsetUTF8ToGB2312String(gb, sizeof(gb), kText, text_len);
	if (ucs2_len < static_cast<int>(2 * kTextChars) || gb_len <= 0) {
		std::fprintf(stderr, "bench_isa: the sample text converts to %d / %d bytes\n",
			     ucs2_len, gb_len);
		std::exit(1);
	}
	ucs2_len -= 2; // the terminators
	gb_len -= 1;
	measure("utf8_ucs2", "ours", kRounds * kTextChars, [&] {
		for (int i = 0; i < kRounds; i++) {
			unsigned short out[64];
			keep(charsetUTF8ToUCS2String(out, sizeof(out), kText, text_len));
		}
	});
	iconv_row("utf8_ucs2", "UCS-2LE", "UTF-8", kText, text_len, kRounds);
	measure("ucs2_utf8", "ours", kRounds * kTextChars, [&] {
		for (int i = 0; i < kRounds; i++) {
			char out[128];
			keep(charsetUCS2ToUTF8String(out, sizeof(out), ucs2, ucs2_len));
		}
	});
	iconv_row("ucs2_utf8", "UTF-8", "UCS-2LE", ucs2, ucs2_len, kRounds);
	measure("utf8_gb2312", "ours", kRounds * kTextChars, [&] {
		for (int i = 0; i < kRounds; i++) {
			char out[128];
			keep(charsetUTF8ToGB2312String(out, sizeof(out), kText, text_len));
		}
	});
	iconv_row("utf8_gb2312", "GB2312", "UTF-8", kText, text_len, kRounds);
	measure("gb2312_utf8", "ours", kRounds * kTextChars, [&] {
		for (int i = 0; i < kRounds; i++) {
			char out[128];
			keep(charsetGB2312ToUTF8String(out, sizeof(out), gb, gb_len));
		}
	});
	iconv_row("gb2312_utf8", "UTF-8", "GB2312", gb, gb_len, kRounds);
}

// ---- the event loop: timers and dispatch, on the loop's thread ----

constexpr int kTimers = 1000;
constexpr long kWarmup = 64, kCallbacks = 256;

sem_t finished;
std::atomic<int> fired{0};
unsigned timer_region, dispatch_region;

void ours_timer_fired(void *)
{
	if (++fired == kTimers) {
		isa::end(timer_region);
		sem_post(&finished);
	}
}

// Runs on the loop thread: the adds and the pass that runs them are the
// region.
void ours_add_timers(void *)
{
	isa::begin(timer_region);
	for (int i = 0; i < kTimers; i++)
		inet_add_high_precision_timer(ours_timer_fired, nullptr, 1, INET_TIMER_ONCE);
}

long callbacks;

int ours_on_event(int)
{
	long n = ++callbacks;
	if (n == kWarmup)
		isa::begin(dispatch_region);
	if (n == kWarmup + kCallbacks) {
		isa::end(dispatch_region);
		sem_post(&finished);
	}
	return 0;
}

void libevent_timer_fired(evutil_socket_t, short, void *arg)
{
	event_free(static_cast<event *>(arg));
}

event_base *select_base()
{
	event_config *config = event_config_new();
	event_config_avoid_method(config, "epoll");
	event_config_avoid_method(config, "poll");
	event_base *base = event_base_new_with_config(config);
	event_config_free(config);
	return base;
}

event_base *dispatch_base;

void libevent_on_read(evutil_socket_t, short, void *)
{
	long n = ++callbacks;
	if (n == kWarmup)
		isa::begin(dispatch_region);
	if (n == kWarmup + kCallbacks) {
		isa::end(dispatch_region);
		event_base_loopbreak(dispatch_base);
	}
}

__attribute__((noinline)) void loop_rows()
{
	sem_init(&finished, 0, 0);
	inet_init();
	std::thread(inet_start_loop).detach();

	timer_region = take_id("timers", "ours", kTimers);
	inet_add_high_precision_timer(ours_add_timers, nullptr, 1, INET_TIMER_ONCE);
	sem_wait(&finished);

	event_base *base = select_base();
	measure("timers", "peer", kTimers, [base] {
		timeval one_ms = {0, 1000};
		for (int i = 0; i < kTimers; i++) {
			event *ev = evtimer_new(base, libevent_timer_fired, event_self_cbarg());
			evtimer_add(ev, &one_ms);
		}
		event_base_dispatch(base);
	});
	event_base_free(base);

	// One descriptor that stays readable (its byte is never drained).
	int fds[2];
	socketpair(AF_UNIX, SOCK_DGRAM, 0, fds);
	if (write(fds[1], "x", 1) != 1)
		std::perror("write");
	callbacks = 0;
	dispatch_region = take_id("dispatch", "ours", kCallbacks);
	int id = inet_add_socket(fds[0], ours_on_event, nullptr, nullptr);
	sem_wait(&finished);
	inet_del_socket(id);

	callbacks = 0;
	dispatch_base = select_base();
	dispatch_region = take_id("dispatch", "peer", kCallbacks);
	event *ev =
		event_new(dispatch_base, fds[0], EV_READ | EV_PERSIST, libevent_on_read, nullptr);
	event_add(ev, nullptr);
	event_base_dispatch(dispatch_base);
	event_free(ev);
	event_base_free(dispatch_base);
}

// ---- DNS: whole lookups against a fake server ----

// The server: a child process on 127.0.0.1:53 of the bench's own network
// namespace (run.sh), one A record per answer. It runs in a qemu process of
// its own, so its instructions are not counted.
constexpr char kDnsServer[] = "127.0.0.1";
constexpr char kDnsName[] = "one.bench";

pid_t start_dns_server()
{
	std::fflush(stdout);
	pid_t pid = fork();
	if (pid < 0) {
		std::perror("bench_isa: fork");
		std::exit(1);
	}
	if (pid != 0)
		return pid;
	dnstest::FakeServer server(kDnsServer);
	if (!server.bound())
		_exit(1);
	const std::vector<uint32_t> addrs = {dnstest::ip("10.3.0.1")};
	for (;;) {
		dnstest::Query q;
		if (server.receive(q, -1))
			server.send_to(q.from, dnstest::answer(q, addrs));
	}
}

// Lookups follow one another from the callback of the one before, as a
// daemon's would on its loop; the region spans the last kLookups of them,
// over every thread (the caller's and the loop's).
constexpr int kDnsWarmup = 8, kLookups = 64;
int dns_done;
bool dns_failed;
unsigned dns_region;

void dns_count_one()
{
	++dns_done;
	if (dns_done == kDnsWarmup)
		isa::begin(dns_region, true);
	if (dns_done == kDnsWarmup + kLookups)
		isa::end(dns_region, true);
}

const uint32_t dns_server_address = inet_addr(kDnsServer);

int ours_dns_provider(uint32_t *server1, uint32_t *, uint32_t *)
{
	*server1 = dns_server_address;
	return 0;
}

void ours_dns_failed(void *, int code)
{
	std::fprintf(stderr, "bench_isa: a lookup of ours failed with %d\n", code);
	dns_failed = true;
	sem_post(&finished);
}

// One address per answer: the next start of the same key asks again.
void ours_dns_resolved(uint32_t, void *)
{
	dns_count_one();
	if (dns_done < kDnsWarmup + kLookups)
		dns_query_start(kDnsName, ours_dns_resolved, ours_dns_failed, nullptr);
	else
		sem_post(&finished);
}

void ours_dns_first(void *)
{
	dns_query_start(kDnsName, ours_dns_resolved, ours_dns_failed, nullptr);
}

ares_channel cares_channel;

void cares_resolved(void *, int status, int, hostent *)
{
	if (status != ARES_SUCCESS) {
		std::fprintf(stderr, "bench_isa: a lookup of c-ares failed with %d\n", status);
		dns_failed = true;
		return;
	}
	dns_count_one();
	if (dns_done < kDnsWarmup + kLookups)
		ares_gethostbyname(cares_channel, kDnsName, AF_INET, cares_resolved, nullptr);
}

// After loop_rows: the loop runs.
__attribute__((noinline)) void dns_lookup_rows()
{
	if (!dnstest::loopback_up()) {
		std::fprintf(stderr, "bench_isa: no loopback for the DNS rows (run.sh gives the "
				     "bench a network namespace of its own)\n");
		std::exit(1);
	}
	pid_t server = start_dns_server();
	dns_list_init();
	register_get_dns_server_handle(ours_dns_provider);
	dns_set_fallback_servers("", ""); // the fake server alone
	usleep(100000);                   // until it listens

	dns_done = 0;
	dns_region = take_id("dns_lookup", "ours", kLookups);
	inet_add_high_precision_timer(ours_dns_first, nullptr, 1, INET_TIMER_ONCE);
	sem_wait(&finished);

	if (!dns_failed && !cares_local_channel(&cares_channel, kDnsServer)) {
		std::fprintf(stderr, "bench_isa: c-ares did not take its options\n");
		dns_failed = true;
	}
	if (!dns_failed) {
		dns_done = 0;
		dns_region = take_id("dns_lookup", "peer", kLookups);
		ares_gethostbyname(cares_channel, kDnsName, AF_INET, cares_resolved, nullptr);
		while (!dns_failed && dns_done < kDnsWarmup + kLookups)
			cares_wait_and_process(cares_channel);
		ares_destroy(cares_channel);
	}
	kill(server, SIGTERM);
	waitpid(server, nullptr, 0);
	if (dns_failed)
		std::exit(1);
}

} // namespace

int main()
{
	setvbuf(stdout, nullptr, _IOLBF, 0);
	ares_library_init(ARES_LIB_INIT_ALL);
	fill_data();
	// The empty regions, per thread and over all threads.
	isa::begin(0);
	isa::end(0);
	isa::begin(1, true);
	isa::end(1, true);
	crc_rows();
	clock_rows();
	checksum_rows();
	pcm_rows();
	dns_rows();
	ring_rows();
	charset_rows();
	loop_rows();
	dns_lookup_rows();
	return 0;
}
