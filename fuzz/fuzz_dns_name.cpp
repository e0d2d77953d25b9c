// SPDX-License-Identifier: MIT
// DNS name encoding on arbitrary names: the query datagram the senders build
// is caught at sendto (nothing leaves the process) and compared with the
// length-prefixed labels of the name's part before its first '/'; names
// with an empty or over-long label, or a used part above 254 characters,
// are refused without a send. The input is the name (cut at its first NUL).
// libFuzzer flags: -max_len=600 (names past the 254-character limit)
#include <utils/dns_codec.h>

#include "fuzz_util.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using fuzz_util::check;

const uint32_t kServer = htonl(0x7F000035);
std::vector<uint8_t> sent;
int sends;

// The question the name should give, or empty when it must be refused.
std::vector<uint8_t> expected_question(const std::string &name)
{
	const std::string used = name.substr(0, name.find('/'));
	if (used.empty() || used.size() > 254)
		return {};
	std::vector<uint8_t> q;
	size_t start = 0;
	for (;;) {
		const size_t dot = used.find('.', start);
		const size_t end = dot == std::string::npos ? used.size() : dot;
		if (end == start || end - start > 63)
			return {};
		q.push_back(static_cast<uint8_t>(end - start));
		q.insert(q.end(), used.begin() + static_cast<long>(start),
			 used.begin() + static_cast<long>(end));
		if (dot == std::string::npos)
			break;
		start = dot + 1;
	}
	q.insert(q.end(), {0, 0, 1, 0, 1});
	return q;
}

void check_query(const std::vector<uint8_t> &question)
{
	check(sends == 1 && sent.size() == 12 + question.size());
	static const uint8_t header[10] = {0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
	check(memcmp(sent.data() + 2, header, sizeof(header)) == 0);
	check(memcmp(sent.data() + 12, question.data(), question.size()) == 0);
}

} // namespace

// Queries to port 53 are taken here and never sent.
extern "C" ssize_t sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *to,
			  socklen_t to_len)
{
	sockaddr_in in{};
	if (to && to_len == sizeof(in)) {
		memcpy(&in, to, sizeof(in));
		if (in.sin_family == AF_INET && in.sin_port == htons(53)) {
			check(in.sin_addr.s_addr == kServer);
			const uint8_t *bytes = static_cast<const uint8_t *>(buf);
			sent.assign(bytes, bytes + len);
			sends++;
			return static_cast<ssize_t>(len);
		}
	}
	return syscall(SYS_sendto, fd, buf, len, flags, to, to_len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string name(reinterpret_cast<const char *>(data),
			       strnlen(reinterpret_cast<const char *>(data), size));
	const std::vector<uint8_t> question = expected_question(name);
	const size_t used = name.find('/') == std::string::npos ? name.size() : name.find('/');
	check(dns_query_field_length(name.c_str()) ==
	      (name.empty() ? 0 : static_cast<int>(used + 6)));

	static const int sock = open("/dev/null", O_RDONLY | O_CLOEXEC);
	sends = 0;
	const int rc = send_dns_query_packet(name.c_str(), kServer, sock);
	if (question.empty()) {
		check(rc == -1 && sends == 0);
	} else {
		check(rc == 0);
		check_query(question);
	}

	sends = 0;
	int fd = -1;
	const int async_rc = dns_query_async(name.c_str(), kServer, &fd);
	if (question.empty()) {
		check(async_rc == -1 && sends == 0);
	} else {
		check(async_rc == 0 && fd >= 0);
		check_query(question);
		close(fd);
	}
	return 0;
}
