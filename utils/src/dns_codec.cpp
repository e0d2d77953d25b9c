// SPDX-License-Identifier: MIT
// DNS codec: A query datagrams and walks over the answers of a response.
#include <utils/dns_codec.h>

#include "descriptor.h"
#include "dns-priv.h"
#include "lock.h"
#include "wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace utils::dns {
namespace {

constexpr size_t kMaxLabel = 63;
constexpr uint16_t kFlagsRecursionDesired = 0x0100;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;
constexpr size_t kTtlSize = 4;

size_t used_length(const char *name)
{
	const char *slash = std::strchr(name, '/');
	return slash ? static_cast<size_t>(slash - name) : std::strlen(name);
}

// Sets the case of each ASCII letter in the first length bytes of qname.
// Label lengths (below 64) are no letters, so every byte may be looked at.
void apply_case(unsigned char *qname, size_t length, const uint8_t *case_mask)
{
	length = std::min(length, kCaseMaskBytes * 8);
	for (size_t i = 0; i < length; i++) {
		unsigned char lower = qname[i] | 0x20;
		if (lower < 'a' || lower > 'z')
			continue;
		bool upper = case_mask[i / 8] >> (i % 8) & 1;
		qname[i] = upper ? lower & ~0x20 : lower;
	}
}

// Steps over an owner name: labels up to the root label, or up to and
// including a compression pointer. False when it is malformed or runs past
// the end.
bool skip_name(wire::Reader &at)
{
	for (;;) {
		uint8_t length;
		if (!at.u8(&length))
			return false;
		if (length == 0)
			return true;
		if ((length & 0xC0) == 0xC0)
			return at.skip(1);
		if (length & 0xC0) // extended label types are not DNS answers
			return false;
		if (!at.skip(length))
			return false;
	}
}

// Unpredictable bytes, drawn from the kernel a batch at a time: one system
// call serves many query IDs. Guarded by its own lock, a leaf: the exported
// senders may run on any thread.
constexpr size_t kRandomBatch = 256; // getrandom fills up to 256 bytes whole

struct RandomPool {
	pthread_mutex_t lock;
	unsigned char bytes[kRandomBatch];
	size_t left; // the unused bytes are the last left ones
};

RandomPool pool = {PTHREAD_MUTEX_INITIALIZER, {}, 0};
pthread_once_t pool_once = PTHREAD_ONCE_INIT;

// A forked child must not send the IDs its parent sends: it drops the batch.
void pool_before_fork()
{
	pthread_mutex_lock(&pool.lock);
}

void pool_after_fork_in_parent()
{
	pthread_mutex_unlock(&pool.lock);
}

void pool_after_fork_in_child()
{
	pool.left = 0;
	pthread_mutex_unlock(&pool.lock);
}

void pool_setup()
{
	pthread_atfork(pool_before_fork, pool_after_fork_in_parent, pool_after_fork_in_child);
}

bool fill_batch(unsigned char *to, size_t count)
{
	ssize_t got;
	do
		got = getrandom(to, count, GRND_NONBLOCK);
	while (got < 0 && errno == EINTR);
	if (got == static_cast<ssize_t>(count))
		return true;
	// Before the kernel's pool is ready getrandom would block; the
	// non-blocking device still gives unpredictable bytes.
	int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	got = read(fd, to, count);
	close(fd);
	return got == static_cast<ssize_t>(count);
}

} // namespace

bool random_bytes(void *out, size_t count)
{
	if (count > kRandomBatch)
		return false;
	pthread_once(&pool_once, pool_setup);
	utils::Lock guard(pool.lock);
	if (pool.left < count) {
		if (!fill_batch(pool.bytes, kRandomBatch))
			return false;
		pool.left = kRandomBatch;
	}
	unsigned char *from = pool.bytes + kRandomBatch - pool.left;
	std::memcpy(out, from, count);
	std::memset(from, 0, count); // what was handed out does not stay behind
	pool.left -= count;
	return true;
}

size_t encode_question(const char *name, const uint8_t *case_mask,
		       unsigned char (&out)[kMaxQuestion])
{
	if (!name)
		return 0;
	size_t n = used_length(name);
	if (n == 0 || n > kMaxUsedName)
		return 0;
	wire::Writer question(out, sizeof(out));
	// Each label is preceded by its length; every '.' ends one.
	for (size_t start = 0; start <= n;) {
		const void *dot = std::memchr(name + start, '.', n - start);
		size_t end = dot ? static_cast<size_t>(static_cast<const char *>(dot) - name) : n;
		size_t label = end - start;
		if (label == 0 || label > kMaxLabel)
			return 0;
		question.u8(static_cast<uint8_t>(label));
		question.bytes(name + start, label);
		start = end + 1;
	}
	question.u8(0);
	question.u16(kTypeA);
	question.u16(kClassIn);
	if (!question.ok())
		return 0;
	if (case_mask)
		apply_case(out, n + 2, case_mask);
	return question.length();
}

int send_query(const char *name, const uint8_t *case_mask, uint32_t server, int sock, uint16_t *id)
{
	unsigned char datagram[kHeaderSize + kMaxQuestion];
	unsigned char question[kMaxQuestion];
	if (server == 0 || sock < 0)
		return -1;
	size_t question_len = encode_question(name, case_mask, question);
	if (question_len == 0 || !random_bytes(id, sizeof(*id)))
		return -1;
	wire::Writer query(datagram, sizeof(datagram));
	query.u16(*id);
	query.u16(kFlagsRecursionDesired);
	query.u16(1);     // QDCOUNT
	query.fill(0, 6); // ANCOUNT, NSCOUNT, ARCOUNT
	query.bytes(question, question_len);

	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_port = htons(kDnsPort);
	to.sin_addr.s_addr = server;
	ssize_t sent = sendto(sock, datagram, query.length(), 0, reinterpret_cast<sockaddr *>(&to),
			      sizeof(to));
	return sent == -1 ? -1 : 0;
}

int open_and_send_query(const char *name, const uint8_t *case_mask, uint32_t server, int *sock,
			uint16_t *id)
{
	if (!name || !*name || server == 0 || !sock)
		return -1;
	// Non-blocking from the start: one system call less than FIONBIO after.
	int fd = utils::above_standard_descriptors(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
	if (fd < 0)
		return -1;
	if (send_query(name, case_mask, server, fd, id) != 0) {
		close(fd);
		return -1;
	}
	*sock = fd;
	return 0;
}

int walk_answers(const unsigned char *response, size_t length, int question_len, uint32_t *addrs,
		 int max)
{
	if (!response || !addrs || max <= 0 || question_len < 0)
		return 0;
	wire::Reader at(response, length);
	uint16_t answers;
	if (!at.u16_at(6, &answers) || !at.skip(kHeaderSize + static_cast<size_t>(question_len)))
		return 0;
	int count = 0;
	for (unsigned i = 0; i < answers && count < max; i++) {
		uint16_t type, klass, data_len;
		if (!skip_name(at) || !at.u16(&type) || !at.u16(&klass) || !at.skip(kTtlSize) ||
		    !at.u16(&data_len) || !at.has(data_len))
			break;
		if (type == kTypeA && klass == kClassIn && data_len == 4)
			at.bytes(&addrs[count++], 4);
		else
			at.skip(data_len);
	}
	return count;
}

} // namespace utils::dns

using namespace utils::dns;

extern "C" {

int send_dns_query_packet(const char *name, uint32_t server, int sock)
{
	uint16_t id;
	return send_query(name, nullptr, server, sock, &id);
}

int dns_query_async(const char *name, uint32_t server, int *sock)
{
	uint16_t id;
	return open_and_send_query(name, nullptr, server, sock, &id);
}

int dns_query_field_length(const char *name)
{
	if (!name || !*name)
		return 0;
	return static_cast<int>(used_length(name) + 6);
}

int get_muti_ip_addr_from_response_pkt(const void *response, int question_len, uint32_t *addrs,
				       int max)
{
	return walk_answers(static_cast<const unsigned char *>(response), DNS_RESPONSE_MAX,
			    question_len, addrs, max);
}

uint32_t dns_query_ip(const void *response, int question_len)
{
	return dns_response_ip(response, DNS_RESPONSE_MAX, question_len);
}

int dns_response_addrs(const void *response, int response_len, int question_len, uint32_t *addrs,
		       int max)
{
	if (response_len < 0)
		return 0;
	return walk_answers(static_cast<const unsigned char *>(response),
			    static_cast<size_t>(response_len), question_len, addrs, max);
}

uint32_t dns_response_ip(const void *response, int response_len, int question_len)
{
	uint32_t addr = 0;
	return dns_response_addrs(response, response_len, question_len, &addr, 1) == 1 ? addr : 0;
}

} // extern "C"
