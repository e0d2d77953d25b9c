// SPDX-License-Identifier: MIT
// DNS query manager: lookups on the event loop with a per-caller cache.
#include <utils/dns.h>
#include <utils/dns_codec.h>
#include <utils/inetd.h>
#include <utils/list.h>
#include <utils/time.h>
#include <utils/validate.h>

#include "dns-priv.h"
#include "inetd-priv.h"
#include "lock.h"
#include "wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace utils::dns;
namespace wire = utils::wire;

constexpr int kMaxAddrs = 8;
constexpr int kMaxSent = 5; // three provider servers and two fallbacks
constexpr size_t kNameSize = 128;
constexpr int kTicksPerLookup = 5;
constexpr int kCacheLifeS = 3600;
constexpr uint32_t kSweepIntervalS = 300;
constexpr int kMaxDeferredCloses = 64;
constexpr unsigned kFlagResponse = 0x8000;
constexpr unsigned kRcodeMask = 0x000F;

struct dns_sent {
	uint32_t server;
	uint16_t id;
	bool answered;
};

struct dns_query {
	list_head link;
	int fd;         // socket of the lookup in progress, -1 when idle
	int sock_id;    // loop registration of fd, -1 when none
	int timer_id;   // one-second tick, -1 when none
	int8_t pending; // datagrams sent in this lookup and not yet answered
	char name[kNameSize];
	int question_len;
	int updated; // uptime at start and at each answer that left addresses
	int ticks_left;
	unsigned next_addr;
	unsigned addr_count;
	uint32_t addrs[kMaxAddrs];
	dns_resolved_fn on_resolved;
	dns_failed_fn on_failed;
	void *user;
	dns_sent sent[kMaxSent];
	int sent_count;
	bool random_case; // this lookup's letters are cased by case_mask
	uint8_t case_mask[kCaseMaskBytes];
};

struct dns_state_t {
	list_head queries; // newest first
	dns_server_provider server_provider;
	uint32_t last_servers[3];
	uint32_t fallback_servers[2];
	int initialized;
	int sweep_timer_id;
	bool random_case; // for lookups started from now on
	// The thread that runs the resolver's loop callbacks, once one ran.
	pthread_t loop_thread;
	bool loop_thread_known;
	// Sockets of lookups ended on another thread, for the loop thread to
	// close, and the one-shot timer that does it (-1 when none).
	int deferred_closes[kMaxDeferredCloses];
	int deferred_count;
	int close_timer_id;
};

dns_state_t dns_state = {{&dns_state.queries, &dns_state.queries},
			 nullptr,
			 {0, 0, 0},
			 // Built-in public resolvers; replace them on closed networks.
			 {0x08080808u, 0x01010101u},
			 0,
			 -1,
			 false,
			 {},
			 false,
			 {},
			 0,
			 -1};

// Answers refused because they repeated the question in another case.
std::atomic<uint32_t> case_mismatches{0};

// Guards everything in dns_state, every record and the provider. Lock
// order: the loop's lock first, then this one (the loop thread holds the
// loop lock while its callbacks run; every other entry takes it first).
struct ResolverLockTag;
pthread_mutex_t &resolver_lock()
{
	return utils::static_recursive_mutex<ResolverLockTag>();
}

// Both locks in their one order, on any thread.
class ResolverLock {
public:
	ResolverLock() : resolver_(resolver_lock()) {}

private:
	utils::InetLock loop_;
	utils::Lock resolver_;
};

// Whole seconds since boot, rounded up as sysinfo rounds its uptime, from
// CLOCK_BOOTTIME: sysinfo is a costly system call, the clock a cheap read.
int now()
{
	timespec boot;
	if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
		return get_sys_uptime();
	return static_cast<int>(boot.tv_sec) + (boot.tv_nsec ? 1 : 0);
}

void report_failure(dns_failed_fn on_failed, void *user, int code)
{
	if (on_failed)
		on_failed(user, code);
}

dns_query *find_record(const char *name, dns_resolved_fn on_resolved, dns_failed_fn on_failed,
		       void *user)
{
	list_head *pos;
	list_for_each(pos, &dns_state.queries) {
		auto *q = list_entry(pos, dns_query, link);
		if (q->on_resolved == on_resolved && q->on_failed == on_failed && q->user == user &&
		    std::strcmp(q->name, name) == 0)
			return q;
	}
	return nullptr;
}

// The resolver's lock, taken by a callback that the loop thread runs; notes
// which thread that is.
class LoopCallbackLock {
public:
	LoopCallbackLock() : guard_(resolver_lock())
	{
		dns_state.loop_thread = pthread_self();
		dns_state.loop_thread_known = true;
	}

private:
	utils::Lock guard_;
};

void close_deferred(void *)
{
	LoopCallbackLock guard;
	for (int i = 0; i < dns_state.deferred_count; i++)
		close(dns_state.deferred_closes[i]);
	dns_state.deferred_count = 0;
	dns_state.close_timer_id = -1;
}

// Hands the socket to the loop thread to close; false when it cannot.
bool defer_close(int fd)
{
	if (dns_state.deferred_count == kMaxDeferredCloses)
		return false;
	if (dns_state.close_timer_id == -1)
		dns_state.close_timer_id =
			inet_add_high_precision_timer(close_deferred, nullptr, 1, INET_TIMER_ONCE);
	if (dns_state.close_timer_id == -1)
		return false;
	dns_state.deferred_closes[dns_state.deferred_count++] = fd;
	return true;
}

// The loop waits in select with the sockets of its registrations, outside
// its lock: a socket closed on another thread during the wait fails the
// wait (EBADF), which stalls the loop for up to a second, and its number
// may be reused meanwhile. So a socket that the loop watched is closed on
// the loop thread; from elsewhere it is handed over (closed at once only if
// that fails).
void close_socket(int fd, bool watched)
{
	bool on_loop =
		dns_state.loop_thread_known && pthread_equal(dns_state.loop_thread, pthread_self());
	if (!watched || on_loop || !defer_close(fd))
		close(fd);
}

void release_io(dns_query *q)
{
	bool watched = q->sock_id != -1;
	if (q->timer_id != -1) {
		inet_del_timer(q->timer_id);
		q->timer_id = -1;
	}
	if (watched) {
		inet_del_socket(q->sock_id);
		q->sock_id = -1;
	}
	if (q->fd >= 0) {
		close_socket(q->fd, watched);
		q->fd = -1;
	}
}

uint32_t take_address(dns_query *q, int time_now)
{
	if (q->addr_count == 0 || time_now - q->updated >= kCacheLifeS ||
	    q->next_addr >= q->addr_count)
		return 0;
	return q->addrs[q->next_addr++];
}

// Clears what one lookup leaves; the key and the callbacks stay.
void reset_lookup(dns_query *q, int time_now)
{
	q->fd = q->sock_id = q->timer_id = -1;
	q->pending = 0;
	q->sent_count = 0;
	q->next_addr = q->addr_count = 0;
	std::memset(q->addrs, 0, sizeof(q->addrs));
	q->updated = time_now;
	q->ticks_left = kTicksPerLookup;
}

void send_one(dns_query *q, uint32_t server)
{
	uint16_t id;
	const uint8_t *case_mask = q->random_case ? q->case_mask : nullptr;
	int rc = q->fd == -1 ? open_and_send_query(q->name, case_mask, server, &q->fd, &id)
			     : send_query(q->name, case_mask, server, q->fd, &id);
	if (rc != 0)
		return;
	q->pending++;
	if (q->sent_count < kMaxSent)
		q->sent[q->sent_count++] = {server, id, false};
}

int on_response(int fd);
void on_tick(void *arg);

// Draws the random case of this lookup's question when the setting is on:
// only the bytes that cover its name. False when no random bytes came.
bool choose_case(dns_query *q)
{
	q->random_case = dns_state.random_case;
	if (!q->random_case)
		return true;
	size_t qname_len = static_cast<size_t>(q->question_len) - 4;
	return random_bytes(q->case_mask, std::min((qname_len + 7) / 8, kCaseMaskBytes));
}

// Sends to the provider's servers, then to each fallback not among them,
// and watches the socket. Reports a failure itself; q is not touched after.
void begin_lookup(dns_query *q, const uint32_t (&servers)[3])
{
	if (choose_case(q)) {
		for (uint32_t server : servers)
			if (server)
				send_one(q, server);
		for (uint32_t fallback : dns_state.fallback_servers)
			if (fallback && fallback != servers[0] && fallback != servers[1] &&
			    fallback != servers[2])
				send_one(q, fallback);
	}
	int code = 0;
	if (q->fd == -1)
		code = DNS_ERR_SEND;
	else if ((q->sock_id = inet_add_socket(q->fd, on_response, nullptr, nullptr)) == -1)
		code = DNS_ERR_ADD_SOCKET;
	else if ((q->timer_id = inet_add_timer(on_tick, q, 1, INET_TIMER_REPEAT)) == -1)
		code = DNS_ERR_ADD_TIMER;
	if (code) {
		release_io(q);
		report_failure(q->on_failed, q->user, code);
	}
}

enum class Question { Same, OtherCase, Other };

unsigned char fold_case(unsigned char c)
{
	return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// How the one question of an answer compares with the question sent for q.
// Without random case, letters compare in any case; label lengths (< 64)
// and the type and class bytes (0 and 1) are no letters, so folding every
// byte is safe.
Question compare_question(const dns_query *q, const wire::Reader &in)
{
	unsigned char sent[kMaxQuestion], echoed[kMaxQuestion];
	size_t length = encode_question(q->name, q->random_case ? q->case_mask : nullptr, sent);
	uint16_t questions;
	if (!in.u16_at(4, &questions) || questions != 1 ||
	    !in.bytes_at(kHeaderSize, echoed, length))
		return Question::Other;
	if (std::memcmp(sent, echoed, length) == 0)
		return Question::Same;
	for (size_t i = 0; i < length; i++)
		if (fold_case(sent[i]) != fold_case(echoed[i]))
			return Question::Other;
	return q->random_case ? Question::OtherCase : Question::Same;
}

// The entry of sent that this datagram answers, or none: it must come from
// port 53 of a server asked in this lookup, carry the ID sent to it, and
// repeat the question that was sent.
dns_sent *match_answer(dns_query *q, const wire::Reader &in, const sockaddr_in &from)
{
	uint16_t id;
	if (from.sin_family != AF_INET || from.sin_port != htons(kDnsPort) ||
	    !in.has(kHeaderSize) || !in.u16_at(0, &id))
		return nullptr;
	dns_sent *entry = nullptr;
	for (int i = 0; i < q->sent_count && !entry; i++)
		if (!q->sent[i].answered && q->sent[i].server == from.sin_addr.s_addr &&
		    q->sent[i].id == id)
			entry = &q->sent[i];
	if (!entry)
		return nullptr;
	Question question = compare_question(q, in);
	if (question == Question::OtherCase) // a forwarder that loses the case, or a forger
		case_mismatches.fetch_add(1, std::memory_order_relaxed);
	return question == Question::Same ? entry : nullptr;
}

// Appends the new addresses of an answer to the cache in random order.
void merge_addresses(dns_query *q, const uint32_t *found, int found_count)
{
	uint32_t taken[kMaxAddrs];
	unsigned count = 0;
	for (int i = 0; i < found_count && count < kMaxAddrs - q->addr_count; i++) {
		uint32_t addr = found[i];
		if (addr == 0 ||
		    std::find(q->addrs, q->addrs + q->addr_count, addr) !=
			    q->addrs + q->addr_count ||
		    std::find(taken, taken + count, addr) != taken + count)
			continue;
		taken[count++] = addr;
	}
	bool appended[kMaxAddrs] = {};
	for (unsigned k = 0; k < count; k++) {
		unsigned j = static_cast<unsigned>(random()) % count;
		while (appended[j])
			j = (j + 1) % count;
		appended[j] = true;
		q->addrs[q->addr_count + k] = taken[j];
	}
	q->addr_count += count;
}

dns_query *record_of_socket(int fd)
{
	list_head *pos;
	list_for_each(pos, &dns_state.queries) {
		auto *q = list_entry(pos, dns_query, link);
		if (q->fd == fd)
			return q;
	}
	return nullptr;
}

struct FreeDeleter {
	void operator()(void *p) const { std::free(p); }
};

// What one datagram on a lookup's socket came to, besides failure codes.
constexpr int kAnswerIgnored = 0; // nothing changed
constexpr int kAnswerCached = -1; // the cache holds addresses

// Reads one datagram for q and checks it: kAnswerIgnored, kAnswerCached, or
// the failure code that it stands for.
int read_answer(dns_query *q, int fd)
{
	std::unique_ptr<unsigned char, FreeDeleter> data(
		static_cast<unsigned char *>(std::malloc(DNS_RESPONSE_MAX)));
	if (!data)
		return DNS_ERR_NO_MEMORY; // the datagram waits for the next pass
	sockaddr_in from = {};
	socklen_t from_len = sizeof(from);
	ssize_t got = recvfrom(fd, data.get(), DNS_RESPONSE_MAX, 0,
			       reinterpret_cast<sockaddr *>(&from), &from_len);
	if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
		return kAnswerIgnored; // readable, yet nothing came (a bad checksum)
	if (got < 0) {
		q->pending--;
		return DNS_ERR_RECV;
	}
	auto length = static_cast<size_t>(got);
	wire::Reader in(data.get(), length);
	dns_sent *entry = match_answer(q, in, from);
	if (!entry)
		return kAnswerIgnored;
	entry->answered = true; // a second copy must not count again
	q->pending--;
	uint16_t flags = 0;
	in.u16_at(2, &flags); // within the header that match_answer checked
	if (!(flags & kFlagResponse) || (flags & kRcodeMask))
		return DNS_ERR_REFUSED;
	uint32_t found[kMaxAddrs];
	merge_addresses(q, found,
			walk_answers(data.get(), length, q->question_len, found, kMaxAddrs));
	return q->addr_count > 0 ? kAnswerCached : DNS_ERR_NO_ADDRESS;
}

// Socket callback of a lookup (loop thread, loop lock held).
int on_response(int fd)
{
	LoopCallbackLock guard;
	dns_query *q = fd >= 0 ? record_of_socket(fd) : nullptr;
	if (!q) {
		if (fd >= 0)
			close(fd);
		return 0;
	}
	int outcome = read_answer(q, fd);
	if (outcome == kAnswerIgnored)
		return 0;
	if (outcome == kAnswerCached) {
		q->updated = now();
		if (q->pending <= 0)
			release_io(q);
		if (q->next_addr == 0) // nothing handed out in this lookup yet
			q->on_resolved(take_address(q, q->updated), q->user);
		return 0;
	}
	// A failed answer decides only when no other is awaited.
	if (q->pending > 0)
		return 0;
	release_io(q);
	if (q->addr_count == 0)
		report_failure(q->on_failed, q->user, outcome);
	return 0;
}

void on_tick(void *arg)
{
	LoopCallbackLock guard;
	auto *q = static_cast<dns_query *>(arg);
	if (--q->ticks_left > 0)
		return;
	release_io(q);
	if (q->addr_count == 0)
		report_failure(q->on_failed, q->user, DNS_ERR_TIMEOUT);
}

// Frees idle records that are too old or have handed out every address.
void sweep(void *)
{
	LoopCallbackLock guard;
	int time_now = now();
	list_head *pos, *next;
	list_for_each_safe(pos, next, &dns_state.queries) {
		auto *q = list_entry(pos, dns_query, link);
		if (q->fd < 0 &&
		    (time_now - q->updated >= kCacheLifeS || q->next_addr >= q->addr_count)) {
			list_del(pos);
			std::free(q);
		}
	}
}

// The record of the key, its lookup stopped; none without one.
dns_query *stop_lookup(const char *name, dns_resolved_fn on_resolved, dns_failed_fn on_failed,
		       void *user)
{
	dns_query *q = find_record(name, on_resolved, on_failed, user);
	if (q)
		release_io(q);
	return q;
}

bool parse_fallback(const char *text, uint32_t *addr)
{
	*addr = 0;
	if (!text || !*text)
		return true;
	in_addr parsed;
	if (inet_pton(AF_INET, text, &parsed) != 1)
		return false;
	*addr = parsed.s_addr;
	return true;
}

} // namespace

extern "C" {

int dns_list_init(void)
{
	ResolverLock locks;
	if (dns_state.initialized)
		return 0;
	dns_state.sweep_timer_id =
		inet_add_timer(sweep, nullptr, kSweepIntervalS, INET_TIMER_REPEAT);
	dns_state.initialized = 1;
	return 0;
}

int register_get_dns_server_handle(dns_server_provider provider)
{
	ResolverLock locks;
	dns_state.server_provider = provider;
	return 0;
}

int dns_set_fallback_servers(const char *primary, const char *secondary)
{
	uint32_t first, second;
	if (!parse_fallback(primary, &first) || !parse_fallback(secondary, &second))
		return -1;
	ResolverLock locks;
	dns_state.fallback_servers[0] = first;
	dns_state.fallback_servers[1] = second;
	return 0;
}

int dns_query_start(const char *name, dns_resolved_fn on_resolved, dns_failed_fn on_failed,
		    void *user)
{
	unsigned char question[kMaxQuestion];
	in_addr literal;
	if (!name || !on_resolved) {
		report_failure(on_failed, user, DNS_ERR_PARAM);
		return 0;
	}
	// A usable address literal needs no lookup (loopback and the like do).
	if (inet_pton(AF_INET, name, &literal) == 1 && valid_ip_addr(literal.s_addr)) {
		on_resolved(literal.s_addr, user);
		return 0;
	}
	// A longer name would be cut in its record and then match other names.
	if (std::strlen(name) >= kNameSize || encode_question(name, nullptr, question) == 0) {
		report_failure(on_failed, user, DNS_ERR_PARAM);
		return 0;
	}

	ResolverLock locks;
	uint32_t servers[3] = {0, 0, 0};
	if (!dns_state.server_provider ||
	    dns_state.server_provider(&servers[0], &servers[1], &servers[2]) != 0 ||
	    (!servers[0] && !servers[1] && !servers[2])) {
		std::memset(dns_state.last_servers, 0, sizeof(dns_state.last_servers));
		report_failure(on_failed, user, DNS_ERR_NO_SERVER);
		return 0;
	}
	bool changed = std::memcmp(servers, dns_state.last_servers, sizeof(servers)) != 0;
	std::memcpy(dns_state.last_servers, servers, sizeof(servers));

	int time_now = now();
	dns_query *q = find_record(name, on_resolved, on_failed, user);
	if (q && !changed) {
		uint32_t addr = take_address(q, time_now);
		if (addr) {
			on_resolved(addr, user);
			return 0;
		}
	}
	if (q) {
		release_io(q);
	} else {
		q = static_cast<dns_query *>(std::calloc(1, sizeof(dns_query)));
		if (!q) {
			report_failure(on_failed, user, DNS_ERR_NO_MEMORY);
			return 0;
		}
		std::strncpy(q->name, name, kNameSize - 1);
		q->question_len = dns_query_field_length(name);
		q->on_resolved = on_resolved;
		q->on_failed = on_failed;
		q->user = user;
		list_add(&q->link, &dns_state.queries);
	}
	reset_lookup(q, time_now);
	begin_lookup(q, servers);
	return 0;
}

int dns_set_random_case(int on)
{
	ResolverLock locks;
	dns_state.random_case = on != 0;
	return 0;
}

uint32_t dns_case_mismatches(void)
{
	return case_mismatches.load(std::memory_order_relaxed);
}

int dns_query_stop(const char *name, dns_resolved_fn on_resolved, dns_failed_fn on_failed,
		   void *user)
{
	if (!name)
		return -1;
	ResolverLock locks;
	return stop_lookup(name, on_resolved, on_failed, user) ? 0 : -1;
}

int dns_query_free(const char *name, dns_resolved_fn on_resolved, dns_failed_fn on_failed,
		   void *user)
{
	if (!name)
		return -1;
	ResolverLock locks;
	dns_query *q = stop_lookup(name, on_resolved, on_failed, user);
	if (!q)
		return -1;
	list_del(&q->link);
	std::free(q);
	return 0;
}

} // extern "C"
