// SPDX-License-Identifier: MIT
// The DNS manager's state machine, driven from the input on one thread with
// nothing on the network: the loop's registrations, the query sockets and
// the boot clock are stand-ins here, so a lookup's whole life is scripted:
// starts of a few keys (cache hits included), datagrams with a chosen
// source, port, ID, question and answers, receive errors, the one-second
// ticks, the time-out and the 300 s sweep, provider and fallback changes,
// failing sends and loop registrations, case randomisation on and off, and
// stops and frees at any point (from the callbacks and other threads too).
//
// Checks: an answer that is forged (unasked server, other port, wrong ID,
// another question, another case with randomisation on) or refused never
// gives its addresses; one lookup resolves at most once and fails at most
// once, never after it resolved, and nothing comes after a stop, a free or
// a failure; the cache hands out each address once; every lookup ends
// within its five seconds; every query repeats the key's name (its letters
// in any case only with randomisation on); at the end no socket is open and
// no registration is left but the sweep.
#include <utils/dns.h>
#include <utils/inetd.h>

#include "fuzz_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <set>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using fuzz_util::check;
using fuzz_util::Input;

// ---- the stand-ins: loop registrations, sockets, boot clock ----

struct Timer {
	inet_timer_fn fn;
	void *arg;
	uint64_t interval_ms, due_ms;
	bool repeat;
};
struct Watch {
	int fd;
	inet_socket_fn fn;
};
struct Query {
	uint32_t server;
	std::vector<uint8_t> bytes;
	bool random_case; // the setting when it was sent, which its lookup keeps
};
struct Socket {
	std::vector<Query> sent;
	std::vector<std::vector<uint8_t>> inbox; // datagrams with their source in front
	int error = 0;                           // the next receive fails with it
};

std::map<int, Timer> timers;
std::map<int, Watch> watches;
std::map<int, Socket> sockets; // by descriptor: the resolver's query sockets
int next_id = 1;
uint64_t now_ms = 1000000;
bool script_clock; // the boot clock is ours while the harness runs
bool random_case;
// One-shot failures of the next send, socket watch or tick timer.
bool fail_send, fail_watch, fail_tick;

void check_query_name(const std::vector<uint8_t> &query);

} // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec *ts)
{
	if (!script_clock || clock != CLOCK_BOOTTIME)
		return static_cast<int>(syscall(SYS_clock_gettime, clock, ts));
	ts->tv_sec = static_cast<time_t>(now_ms / 1000);
	ts->tv_nsec = static_cast<long>(now_ms % 1000) * 1000000;
	return 0;
}

extern "C" int inet_add_high_precision_timer(inet_timer_fn fn, void *arg, uint64_t interval_ms,
					     int mode)
{
	timers[next_id] = {fn, arg, interval_ms, now_ms + interval_ms, mode == INET_TIMER_REPEAT};
	return next_id++;
}

extern "C" int inet_add_timer(inet_timer_fn fn, void *arg, uint32_t interval_s, int mode)
{
	if (fail_tick) {
		fail_tick = false;
		return -1;
	}
	return inet_add_high_precision_timer(fn, arg, uint64_t(interval_s) * 1000, mode);
}

extern "C" int inet_del_timer(int id)
{
	return timers.erase(id) ? 0 : -1;
}

extern "C" int inet_add_socket(int fd, inet_socket_fn fn, inet_add_fds_fn, inet_after_select_fn)
{
	check(sockets.count(fd) == 1);
	if (fail_watch) {
		fail_watch = false;
		return -1;
	}
	for (const auto &w : watches)
		check(w.second.fd != fd);
	watches[next_id] = {fd, fn};
	return next_id++;
}

extern "C" int inet_del_socket(int id)
{
	return watches.erase(id) ? 0 : -1;
}

extern "C" int socket(int family, int type, int protocol)
{
	if (!script_clock || family != AF_INET)
		return static_cast<int>(syscall(SYS_socket, family, type, protocol));
	check((type & SOCK_DGRAM) && (type & SOCK_NONBLOCK));
	int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); // a real number to close
	sockets[fd] = Socket{};
	return fd;
}

extern "C" int close(int fd)
{
	if (script_clock)
		sockets.erase(fd);
	return static_cast<int>(syscall(SYS_close, fd));
}

extern "C" ssize_t sendto(int fd, const void *buf, size_t len, int flags, const sockaddr *to,
			  socklen_t to_len)
{
	auto it = sockets.find(fd);
	if (!script_clock || it == sockets.end())
		return syscall(SYS_sendto, fd, buf, len, flags, to, to_len);
	sockaddr_in in{};
	check(to_len == sizeof(in));
	memcpy(&in, to, sizeof(in));
	check(in.sin_family == AF_INET && in.sin_port == htons(53));
	if (fail_send) {
		fail_send = false;
		errno = ENETUNREACH;
		return -1;
	}
	const auto *bytes = static_cast<const uint8_t *>(buf);
	std::vector<uint8_t> query(bytes, bytes + len);
	check_query_name(query);
	it->second.sent.push_back({in.sin_addr.s_addr, query, random_case});
	return static_cast<ssize_t>(len);
}

extern "C" ssize_t recvfrom(int fd, void *buf, size_t len, int flags, sockaddr *from,
			    socklen_t *from_len)
{
	auto it = sockets.find(fd);
	if (!script_clock || it == sockets.end())
		return syscall(SYS_recvfrom, fd, buf, len, flags, from, from_len);
	Socket &s = it->second;
	if (s.error) {
		errno = s.error;
		s.error = 0;
		return -1;
	}
	if (s.inbox.empty()) {
		errno = EAGAIN;
		return -1;
	}
	std::vector<uint8_t> d = std::move(s.inbox.front());
	s.inbox.erase(s.inbox.begin());
	check(from && from_len && *from_len >= sizeof(sockaddr_in));
	memcpy(from, d.data(), sizeof(sockaddr_in));
	*from_len = sizeof(sockaddr_in);
	const size_t n = std::min(len, d.size() - sizeof(sockaddr_in));
	memcpy(buf, d.data() + sizeof(sockaddr_in), n);
	return static_cast<ssize_t>(n);
}

namespace {

// ---- the keys and what their callbacks may see ----

// Four names to look up, an address literal and a name the codec refuses;
// each key is a name and a user value.
const char *const kNames[] = {"cam.Example.org", "ntp.test", "a.b",
			      "x-1.y-2.z",       "10.1.2.3", "bad..name"};
constexpr int kKeys = 8;
constexpr int kLiteral = 4;

const uint32_t kServers[] = {htonl(0x0A000035), htonl(0x0A010035), htonl(0x0A020035)};
uint32_t good_addr(int i)
{
	return htonl(0x0B000001u + static_cast<uint32_t>(i % 8));
}
uint32_t forged_addr(int i)
{
	return htonl(0x06060601u + static_cast<uint32_t>(i % 8));
}
bool is_forged(uint32_t a)
{
	return (ntohl(a) & 0xFFFFFF00u) == 0x06060600u;
}

struct Key {
	bool awaiting = false; // a lookup runs that has not resolved or failed
	bool resolved = false; // this lookup has resolved
	bool quiet = true;     // no callback may come (stopped, freed, failed, never started)
	uint64_t started_ms = 0;
	std::set<uint32_t> handed; // addresses handed out since the lookup began
	int in_start = 0;          // callbacks during the current dns_query_start
	int free_in_callback = 0;  // 1: stop, 2: free from the next callback
};
Key keys[kKeys];
int server_count = 1;
bool provider_fails;

const char *name_of(int k)
{
	return kNames[k % 6];
}
void *user_of(int k)
{
	return reinterpret_cast<void *>(static_cast<uintptr_t>(k));
}

void on_resolved(uint32_t addr, void *user);
void on_failed(void *user, int code);

// A stop or free that a callback makes of its own key; the record exists
// for a callback from the loop, maybe not for one from a refused start.
void end_from_callback(int k, bool from_loop)
{
	Key &key = keys[k];
	int rc = 0;
	if (key.free_in_callback == 1)
		rc = dns_query_stop(name_of(k), on_resolved, on_failed, user_of(k));
	else if (key.free_in_callback == 2)
		rc = dns_query_free(name_of(k), on_resolved, on_failed, user_of(k));
	check(rc == 0 || (rc == -1 && !from_loop));
	if (key.free_in_callback == 2)
		key.handed.clear();
	if (key.free_in_callback) {
		key.awaiting = false;
		key.quiet = true;
	}
	key.free_in_callback = 0;
}

void on_resolved(uint32_t addr, void *user)
{
	const int k = static_cast<int>(reinterpret_cast<uintptr_t>(user));
	Key &key = keys[k];
	check(!is_forged(addr) && addr != 0);
	if (k % 6 != kLiteral)
		check(key.handed.insert(addr).second); // each cached address once
	if (!key.in_start) {
		// From an answer: the lookup's one resolution.
		check(!key.quiet && key.awaiting && !key.resolved);
		key.resolved = true;
		key.awaiting = false;
	} else {
		key.in_start++;
	}
	end_from_callback(k, !key.in_start);
}

void on_failed(void *user, int code)
{
	const int k = static_cast<int>(reinterpret_cast<uintptr_t>(user));
	Key &key = keys[k];
	check(code >= DNS_ERR_NO_MEMORY && code <= DNS_ERR_ADD_TIMER);
	if (!key.in_start) {
		check(!key.quiet && key.awaiting && !key.resolved);
		key.awaiting = false;
		key.quiet = true;
	} else {
		// Refused before the record was touched (the lookup in progress
		// goes on), or after its lookup was restarted, which ended it.
		if (code == DNS_ERR_SEND || code == DNS_ERR_ADD_SOCKET ||
		    code == DNS_ERR_ADD_TIMER) {
			key.awaiting = false;
			key.quiet = true;
		}
		key.in_start++;
	}
	end_from_callback(k, !key.in_start);
}

// The query's QNAME as text: one of the keys' names, exactly, or with its
// letters in any case when randomisation is on.
void check_query_name(const std::vector<uint8_t> &query)
{
	check(query.size() >= 18 && query[2] == 0x01 && query[3] == 0x00);
	std::string name;
	for (size_t at = 12; at < query.size() && query[at];) {
		if (!name.empty())
			name += '.';
		name.append(query.begin() + static_cast<long>(at) + 1,
			    query.begin() + static_cast<long>(at) + 1 + query[at]);
		at += 1u + query[at];
	}
	bool known = false;
	for (const char *key : kNames)
		known |= random_case ? strcasecmp(name.c_str(), key) == 0 : name == key;
	check(known);
}

int provider(uint32_t *s1, uint32_t *s2, uint32_t *s3)
{
	if (provider_fails)
		return -1;
	uint32_t *slots[] = {s1, s2, s3};
	for (int i = 0; i < server_count; i++)
		*slots[i] = kServers[i];
	return 0;
}

void start(int k)
{
	Key &key = keys[k];
	key.in_start = 1; // callbacks now are immediate ones
	dns_query_start(name_of(k), on_resolved, on_failed, user_of(k));
	const bool immediate = key.in_start > 1;
	key.in_start = 0;
	if (immediate)
		return; // a cache hit or a refusal: on_resolved and on_failed kept count
	// A new lookup: the cache started afresh.
	key.awaiting = true;
	key.resolved = false;
	key.quiet = false;
	key.started_ms = now_ms;
	key.handed.clear();
}

void end_key(int k, bool free_it)
{
	const int rc = free_it ? dns_query_free(name_of(k), on_resolved, on_failed, user_of(k))
			       : dns_query_stop(name_of(k), on_resolved, on_failed, user_of(k));
	check(rc == 0 || rc == -1);
	keys[k].awaiting = false;
	keys[k].quiet = true;
	if (free_it)
		keys[k].handed.clear();
}

// The first letters of a question in the other case.
std::vector<uint8_t> flip_case(std::vector<uint8_t> q)
{
	for (auto &c : q)
		if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
			c ^= 0x20;
	return q;
}

bool has_letters(const std::vector<uint8_t> &q)
{
	return flip_case(q) != q;
}

void put16(std::vector<uint8_t> &d, uint16_t v)
{
	d.push_back(static_cast<uint8_t>(v >> 8));
	d.push_back(static_cast<uint8_t>(v));
}

// One datagram to one lookup's socket, shaped by the input.
void deliver(Input &in)
{
	if (watches.empty())
		return;
	auto w = watches.begin();
	std::advance(w, in.byte() % watches.size());
	Socket &s = sockets[w->second.fd];
	if (s.sent.empty())
		return;
	const Query &q = s.sent[in.byte() % s.sent.size()];
	const uint8_t shape = in.byte(), more = in.byte();
	bool forged = false;
	sockaddr_in from{};
	from.sin_family = AF_INET;
	from.sin_port = htons(53);
	from.sin_addr.s_addr = q.server;
	if ((shape & 3) == 1) {
		from.sin_addr.s_addr = htonl(0x0A090035); // never asked
		forged = true;
	} else if ((shape & 3) == 2) {
		from.sin_port = htons(5353);
		forged = true;
	}
	std::vector<uint8_t> question(q.bytes.begin() + 12, q.bytes.end());
	if ((shape >> 2 & 3) == 1 && has_letters(question)) {
		question = flip_case(question);
		forged |= q.random_case;
	} else if ((shape >> 2 & 3) == 2) {
		question[1] ^= 0x01; // another name
		forged = true;
	}
	uint16_t id = static_cast<uint16_t>(q.bytes[0] << 8 | q.bytes[1]);
	if (shape & 16) {
		id ^= 1;
		forged = true;
	}
	static const uint16_t kFlags[] = {0x8180, 0x8183, 0x0100, 0x8182};
	const uint16_t flags = kFlags[shape >> 5 & 3];
	if (flags != 0x8180)
		forged = true; // refused: its addresses must not count
	const int answers = more % 4;
	std::vector<uint8_t> d(sizeof(sockaddr_in));
	memcpy(d.data(), &from, sizeof(from));
	put16(d, id);
	put16(d, flags);
	put16(d, 1);
	put16(d, static_cast<uint16_t>(answers));
	put16(d, 0);
	put16(d, 0);
	d.insert(d.end(), question.begin(), question.end());
	for (int i = 0; i < answers; i++) {
		const bool cname = (more >> (2 + i)) & 1 && i == 0;
		d.insert(d.end(), {0xC0, 0x0C});
		put16(d, cname ? 5 : 1);
		d.insert(d.end(), {0, 1, 0, 0, 0, 60});
		if (cname) {
			d.insert(d.end(), {0, 4, 1, 'c', 0xC0, 0x0C});
			continue;
		}
		put16(d, 4);
		const uint32_t a = forged ? forged_addr(more + i) : good_addr(more + i);
		d.insert(d.end(), reinterpret_cast<const uint8_t *>(&a),
			 reinterpret_cast<const uint8_t *>(&a) + 4);
	}
	if (shape & 0x80 && d.size() > sizeof(sockaddr_in) + 13)
		d.resize(d.size() - 1 - more % 6); // cut short
	s.inbox.push_back(std::move(d));
}

// The loop's pass: each watched socket with something to read (or a
// pending error) gets its callback, then due timers run.
void pass()
{
	std::vector<std::pair<int, Watch>> ready;
	for (const auto &w : watches)
		if (!sockets[w.second.fd].inbox.empty() || sockets[w.second.fd].error)
			ready.push_back(w);
	for (const auto &r : ready)
		if (watches.count(r.first)) // not deleted by an earlier callback
			r.second.fn(r.second.fd);
}

void run_timers_until(uint64_t until_ms)
{
	for (;;) {
		int id = -1;
		uint64_t due = UINT64_MAX;
		for (const auto &t : timers)
			if (t.second.due_ms <= until_ms && t.second.due_ms < due) {
				due = t.second.due_ms;
				id = t.first;
			}
		if (id < 0)
			break;
		now_ms = due;
		Timer t = timers[id];
		if (t.repeat)
			timers[id].due_ms += t.interval_ms;
		else
			timers.erase(id);
		t.fn(t.arg);
		// Every lookup ends within its five ticks.
		for (const Key &key : keys)
			check(!key.awaiting || now_ms - key.started_ms <= 5000);
	}
	now_ms = until_ms;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	// The manager prints nothing the fuzzer needs.
	if (!freopen("/dev/null", "w", stdout))
		return 1;
	inet_init();
	script_clock = true;
	dns_list_init();
	script_clock = false;
	dns_set_fallback_servers(nullptr, nullptr);
	register_get_dns_server_handle(provider);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	Input in{data, size};
	script_clock = true;
	server_count = 1;
	provider_fails = false;
	random_case = false;
	dns_set_random_case(0);
	dns_set_fallback_servers(nullptr, nullptr);
	fail_send = fail_watch = fail_tick = false;
	for (int op = 0; op < 200 && !in.empty(); op++) {
		const uint8_t code = in.byte();
		const int k = code >> 4 & 7;
		switch (code & 15) {
		case 0:
		case 1:
		case 2:
			start(k);
			break;
		case 3:
		case 4:
		case 5:
			deliver(in);
			pass();
			break;
		case 6:
			if (!watches.empty()) {
				static const int errors[] = {ECONNREFUSED, EAGAIN, EINTR,
							     EHOSTUNREACH};
				auto w = watches.begin();
				std::advance(w, in.byte() % watches.size());
				sockets[w->second.fd].error = errors[code >> 4 & 3];
				pass();
			}
			break;
		case 7:
		case 8:
			run_timers_until(now_ms + 1 + static_cast<uint64_t>(in.byte()) * 40);
			break;
		case 9:
			run_timers_until(now_ms + 300000); // a sweep, at least
			break;
		case 10:
		case 11:
			if (code & 0x80) // from another thread: the loop thread closes the socket
				std::thread(end_key, k, (code & 15) == 11).join();
			else
				end_key(k, (code & 15) == 11);
			break;
		case 12:
			keys[k].free_in_callback = 1 + (code >> 7);
			break;
		case 13:
			random_case = !random_case;
			dns_set_random_case(random_case);
			break;
		case 14: {
			const int v = code >> 4;
			if (v < 6) {
				server_count = 1 + v % 3;
				provider_fails = v >= 3;
			} else if (v == 6) {
				check(dns_set_fallback_servers(nullptr, "") == 0);
			} else if (v == 7) { // one of them is a provider's server too
				check(dns_set_fallback_servers("10.0.0.53", "10.3.0.53") == 0);
			} else {
				check(dns_set_fallback_servers("10.0.0", nullptr) == -1);
			}
			break;
		}
		default:
			if ((code >> 4 & 3) == 0)
				pass(); // readable with nothing to read
			fail_send = (code >> 4 & 3) == 1;
			fail_watch = (code >> 4 & 3) == 2;
			fail_tick = (code >> 4 & 3) == 3;
			break;
		}
	}
	for (int k = 0; k < kKeys; k++) {
		end_key(k, true);
		keys[k] = Key{};
	}
	fail_send = fail_watch = fail_tick = false;
	run_timers_until(now_ms + 1);                                    // deferred closes
	check(sockets.empty() && watches.empty() && timers.size() == 1); // the sweep
	script_clock = false;
	return 0;
}
