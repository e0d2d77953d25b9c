// SPDX-License-Identifier: MIT
// Socket helpers, setting checks and the ARP probe, all on loopback.
#include "demo.h"

#include <utils/arp.h>
#include <utils/inetd.h>
#include <utils/sock.h>
#include <utils/validate.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sends one UDP datagram to itself over loopback, then prints what the setting checks and the ARP
// probe answer for fixed inputs. The section's own thread sends and polls, while on_datagram and
// on_nudge run from the loop that run_net starts first. The two sides meet in a pair of atomics:
// the registration must be stored before the datagram is sent, because the callback uses it, and
// the counter tells the waiting side that the callback has finished. Only the round trip decides
// the exit status.
constexpr uint16_t demo_port = 5050;
std::atomic<int> datagrams{0};
std::atomic<int> registration{-1};

// One datagram is all the section waits for: the callback unregisters and
// closes the socket itself, on the loop thread, so the loop never watches a
// closed descriptor.
int on_datagram(int fd)
{
	char text[64] = {};
	// Reading at most 63 of the 64 zeroed bytes keeps a terminating zero behind whatever arrives.
	ssize_t length = recv(fd, text, sizeof(text) - 1, 0);
	if (length <= 0)
		return 0;
	demo_log("loop thread got %zd bytes on port %u: \"%s\"", length, sock_port_get(fd), text);
	inet_del_socket(registration.load());
	close(fd);
	// Counted last, so once the waiting side sees 1 the socket is already unregistered and closed.
	datagrams++;
	return 0;
}

void on_nudge(void *)
{
	demo_log(
		"one-shot 1 ms timer fired: adding it woke the loop, which took up the new socket");
}

bool datagram_round_trip()
{
	int receiver = sock_create_udp(INADDR_LOOPBACK, demo_port);
	int sender = sock_create_udp(0, 0);
	if (receiver < 0 || sender < 0)
		return false;
	sock_non_block(receiver);
	struct in_addr bound = {htonl(sock_addr_get(receiver))};
	demo_log("udp socket %d bound to %s:%u, non-blocking", receiver, inet_ntoa(bound),
		 sock_port_get(receiver));
	registration = inet_add_socket(receiver, on_datagram, nullptr, nullptr);
	// Without a registration the callback will not run to close the receiver, so both sockets are
	// closed here.
	if (registration.load() < 0) {
		close(receiver);
		close(sender);
		return false;
	}
	// Adding a socket does not wake a waiting loop (it would notice within
	// its one-second select); adding a timer does.
	inet_add_high_precision_timer(on_nudge, nullptr, 1, INET_TIMER_ONCE);

	struct sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_port = htons(demo_port);
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	const char hello[] = "hello from sock_create_udp";
	sendto(sender, hello, strlen(hello), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
	// Polls for up to 3 seconds, 600 turns of 5 ms, and leaves early once the callback has counted
	// the datagram.
	for (int i = 0; i < 600 && datagrams.load() == 0; i++)
		usleep(5000);
	close(sender);
	return datagrams.load() == 1;
}

void show_settings()
{
	// After a plain first row, the others bring in a host part of all ones, a mask with a gap, an
	// MTU of 1501 and a multicast gateway.
	const struct {
		unsigned mtu;
		const char *addr, *mask, *gateway;
	} settings[] = {
		{1500, "192.168.1.10", "255.255.255.0", "192.168.1.1"},
		{1500, "192.168.1.255", "255.255.255.0", "192.168.1.1"},
		{1500, "10.1.2.3", "255.0.255.0", "0.0.0.0"},
		{1501, "192.168.1.10", "255.255.255.0", "0.0.0.0"},
		{576, "172.16.5.4", "255.255.0.0", "224.0.0.1"},
	};
	for (const auto &s : settings) {
		int result = check_valid_param(s.mtu, inet_addr(s.addr), inet_addr(s.mask),
					       inet_addr(s.gateway));
		demo_log("mtu %4u %s/%s via %s: %s", s.mtu, s.addr, s.mask, s.gateway,
			 result == 0 ? "accepted" : "refused");
	}
	for (const char *name : {"camera-01.example.net", "a..b", "trailing.", "bad*name"})
		demo_log("name \"%s\": %s", name, valid_domain(name) ? "valid" : "refused");
}

void show_arp_probe()
{
	const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
	// Indexed by the result plus one, so -1, 0 and 1 pick the three texts in order; a result
	// outside that range would have no entry.
	const char *meaning[] = {"no probe possible", "in use", "free"};
	for (const char *ifname : {"lo", "nosuch0"}) {
		int result = arpping(inet_addr("127.0.0.2"), nullptr, inet_addr("127.0.0.1"), mac,
				     ifname, 100);
		demo_log("arpping 127.0.0.2 on %s for 100 ms: %d (%s)", ifname, result,
			 meaning[result + 1]);
	}
}

int run_net()
{
	demo_loop_start();
	bool delivered = datagram_round_trip();
	show_settings();
	show_arp_probe();
	return delivered ? 0 : 1;
}

} // namespace

DEMO_SECTION(50, net, "socket helpers, setting checks and the ARP probe", run_net);
