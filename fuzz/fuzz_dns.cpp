// SPDX-License-Identifier: MIT
// Fuzzes the answer handling: the walks over the raw input, and the
// resolver's response path with the input sent as the answer to a live
// lookup (a fixed question) from a server in a private network namespace.
#include <utils/dns.h>
#include <utils/dns_codec.h>
#include <utils/inetd.h>

#include "../utils/tests/dns_test_util.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr char kName[] = "fuzz.test";
constexpr int kQuestionLen = 15; // 9 characters + 6
dnstest::FakeServer *server;     // when the namespace could be made
std::atomic<int> loop_passes{0};

void on_resolved(uint32_t, void *) {}
void on_failed(void *, int) {}

int provider(uint32_t *s1, uint32_t *, uint32_t *)
{
	*s1 = server->addr();
	return 0;
}

// A socket pair whose one end the loop watches: a byte sent after the
// answer is read in the pass that also handles the answer, or a later one.
int barrier[2] = {-1, -1};

int on_barrier(int fd)
{
	char byte;
	recv(fd, &byte, 1, 0);
	loop_passes++;
	return 0;
}

void sync_loop()
{
	int target = loop_passes.load() + 1;
	send(barrier[1], "", 1, 0);
	while (loop_passes.load() < target)
		usleep(10);
}

// The input as the answer to one lookup. Its first byte chooses the shape:
// bit 0 set: the input's next four bytes are flags and ANCOUNT, then the
// question that was sent, then the rest of the input; clear: the rest of the
// input as the whole datagram with only the ID of the query. Bit 1 turns
// random case on for the lookup; bit 2 then lower-cases the repeated
// question, an answer the resolver must refuse.
void answer_lookup(const uint8_t *data, size_t size)
{
	bool random_case = size && (data[0] & 2);
	dns_set_random_case(random_case);
	dns_query_start(kName, on_resolved, on_failed, nullptr);
	dnstest::Query query;
	if (!server->receive(query, 1000) || query.data.size() != 12 + kQuestionLen)
		return;
	dnstest::Bytes reply;
	if (size >= 5 && (data[0] & 1)) {
		reply = {query.data[0], query.data[1], data[1], data[2], 0, 1,
			 data[3],       data[4],       0,       0,       0, 0};
		reply.insert(reply.end(), query.data.begin() + 12, query.data.end());
		if (random_case && (data[0] & 4))
			for (size_t i = 12; i < reply.size(); i++)
				reply[i] = static_cast<uint8_t>(std::tolower(reply[i]));
		reply.insert(reply.end(), data + 5, data + size);
	} else {
		reply.assign(data + (size ? 1 : 0), data + size);
		if (reply.size() >= 2) {
			reply[0] = query.data[0];
			reply[1] = query.data[1];
		}
	}
	server->send_to(query.from, reply);
	sync_loop();
	dns_query_free(kName, on_resolved, on_failed, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	if (dnstest::enter_private_loopback())
		server = new dnstest::FakeServer("127.0.0.2");
	if (!server || !server->bound()) {
		server = nullptr;
		std::printf("fuzz_dns: no private namespace; fuzzing the walks only\n");
		return 0;
	}
	dns_set_fallback_servers(nullptr, nullptr);
	inet_init();
	dns_list_init();
	register_get_dns_server_handle(provider);
	if (socketpair(AF_UNIX, SOCK_DGRAM, 0, barrier) != 0 ||
	    inet_add_socket(barrier[0], on_barrier, nullptr, nullptr) < 0)
		return 1;
	std::thread(inet_start_loop).detach();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// An exact-size copy, so that any read past the end is caught.
	std::vector<uint8_t> exact(data, data + size);
	uint32_t addrs[8];
	int question_len = size ? data[0] : 0;
	int count =
		dns_response_addrs(exact.data(), static_cast<int>(size), question_len, addrs, 8);
	if (count < 0 || count > 8)
		__builtin_trap();
	dns_response_ip(exact.data(), static_cast<int>(size), question_len);
	if (size <= DNS_RESPONSE_MAX) {
		std::vector<uint8_t> buffer(DNS_RESPONSE_MAX, 0);
		std::copy(data, data + size, buffer.begin());
		get_muti_ip_addr_from_response_pkt(buffer.data(), question_len, addrs, 8);
		dns_query_ip(buffer.data(), question_len);
	}
	if (server)
		answer_lookup(data, size);
	return 0;
}
