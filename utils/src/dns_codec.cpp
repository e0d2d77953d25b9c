// SPDX-License-Identifier: MIT
// DNS codec: A query datagrams and walks over the answers of a response.
#include <utils/dns_codec.h>

#include "dns-priv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace utils::dns {
namespace {

constexpr size_t kMaxLabel = 63;
constexpr uint16_t kFlagsRecursionDesired = 0x0100;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;
constexpr size_t kFixedFields = 10; // TYPE, CLASS, TTL, RDLENGTH

size_t used_length(const char *name)
{
	const char *slash = std::strchr(name, '/');
	return slash ? static_cast<size_t>(slash - name) : std::strlen(name);
}

void put16(unsigned char *at, uint16_t value)
{
	at[0] = static_cast<unsigned char>(value >> 8);
	at[1] = static_cast<unsigned char>(value);
}

// Reads a response strictly within its received bytes.
class Cursor {
public:
	Cursor(const unsigned char *data, size_t length, size_t pos)
		: data_(data), length_(length), pos_(pos) {}

	bool has(size_t count) const { return pos_ <= length_ && count <= length_ - pos_; }
	uint16_t u16(size_t offset) const
	{
		return static_cast<uint16_t>(data_[pos_ + offset] << 8 | data_[pos_ + offset + 1]);
	}
	const unsigned char *here() const { return data_ + pos_; }
	void skip(size_t count) { pos_ += count; }

	// Steps over an owner name: labels up to the root label, or up to and
	// including a compression pointer. False when it is malformed or runs
	// past the end.
	bool skip_name()
	{
		for (;;) {
			if (!has(1))
				return false;
			unsigned char length = data_[pos_];
			if (length == 0) {
				pos_ += 1;
				return true;
			}
			if ((length & 0xC0) == 0xC0) {
				if (!has(2))
					return false;
				pos_ += 2;
				return true;
			}
			if (length & 0xC0) // extended label types are not DNS answers
				return false;
			if (!has(1u + length))
				return false;
			pos_ += 1u + length;
		}
	}

private:
	const unsigned char *data_;
	size_t length_;
	size_t pos_;
};

// A query ID that an off-path sender cannot predict from earlier ones.
bool random_id(uint16_t *id)
{
	ssize_t got;
	do
		got = getrandom(id, sizeof(*id), GRND_NONBLOCK);
	while (got < 0 && errno == EINTR);
	if (got == static_cast<ssize_t>(sizeof(*id)))
		return true;
	// Before the kernel's pool is ready getrandom would block; the
	// non-blocking device still gives unpredictable bytes.
	int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	got = read(fd, id, sizeof(*id));
	close(fd);
	return got == static_cast<ssize_t>(sizeof(*id));
}

} // namespace

size_t encode_question(const char *name, unsigned char (&out)[kMaxQuestion])
{
	if (!name)
		return 0;
	size_t n = used_length(name);
	if (n == 0 || n > kMaxUsedName)
		return 0;
	// Each label is preceded by its length; every '.' ends one.
	size_t label_start = 0;
	for (size_t k = 0; k <= n; k++) {
		if (k < n && name[k] != '.') {
			out[k + 1] = static_cast<unsigned char>(name[k]);
			continue;
		}
		size_t label = k - label_start;
		if (label == 0 || label > kMaxLabel)
			return 0;
		out[label_start] = static_cast<unsigned char>(label);
		label_start = k + 1;
	}
	out[n + 1] = 0;
	put16(out + n + 2, kTypeA);
	put16(out + n + 4, kClassIn);
	return n + 6;
}

int send_query(const char *name, uint32_t server, int sock, uint16_t *id)
{
	unsigned char datagram[kHeaderSize + kMaxQuestion] = {};
	unsigned char question[kMaxQuestion];
	if (server == 0 || sock < 0)
		return -1;
	size_t question_len = encode_question(name, question);
	if (question_len == 0 || !random_id(id))
		return -1;
	put16(datagram, *id);
	put16(datagram + 2, kFlagsRecursionDesired);
	put16(datagram + 4, 1); // QDCOUNT
	std::memcpy(datagram + kHeaderSize, question, question_len);

	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_port = htons(kDnsPort);
	to.sin_addr.s_addr = server;
	ssize_t sent = sendto(sock, datagram, kHeaderSize + question_len, 0,
			      reinterpret_cast<sockaddr *>(&to), sizeof(to));
	return sent == -1 ? -1 : 0;
}

int open_and_send_query(const char *name, uint32_t server, int *sock, uint16_t *id)
{
	if (!name || !*name || server == 0 || !sock)
		return -1;
	// Non-blocking from the start: one system call less than FIONBIO after.
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
	if (fd < 0)
		return -1;
	// The loop never watches descriptor 0: move the socket off it (the
	// duplicate shares the non-blocking file status).
	if (fd == 0) {
		int moved = fcntl(fd, F_DUPFD, 1);
		close(fd);
		if (moved < 0)
			return -1;
		fd = moved;
	}
	if (send_query(name, server, fd, id) != 0) {
		close(fd);
		return -1;
	}
	*sock = fd;
	return 0;
}

int walk_answers(const unsigned char *response, size_t length, int question_len, uint32_t *addrs,
		 int max)
{
	if (!response || !addrs || max <= 0 || question_len < 0 || length < kHeaderSize)
		return 0;
	unsigned answers = static_cast<unsigned>(response[6] << 8 | response[7]);
	Cursor at(response, length, kHeaderSize + static_cast<size_t>(question_len));
	int count = 0;
	for (unsigned i = 0; i < answers && count < max; i++) {
		if (!at.skip_name() || !at.has(kFixedFields))
			break;
		uint16_t type = at.u16(0);
		uint16_t klass = at.u16(2);
		uint16_t data_len = at.u16(8);
		at.skip(kFixedFields);
		if (!at.has(data_len))
			break;
		if (type == kTypeA && klass == kClassIn && data_len == 4)
			std::memcpy(&addrs[count++], at.here(), 4);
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
	return send_query(name, server, sock, &id);
}

int dns_query_async(const char *name, uint32_t server, int *sock)
{
	uint16_t id;
	return open_and_send_query(name, server, sock, &id);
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

int dns_response_addrs(const void *response, int response_len, int question_len,
		       uint32_t *addrs, int max)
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
