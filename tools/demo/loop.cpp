// SPDX-License-Identifier: MIT
// The event loop at work: a periodic timer on its grid, one-shot timers,
// a UDP echo on loopback, and a timer added from another thread that wakes
// the loop at once.
#include "demo.h"

#include <utils/inetd.h>
#include <utils/time.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The callbacks count on the loop thread while run reads from the demo's main thread, hence the
// atomics.
std::atomic<int> ticks{0};
std::atomic<int> echoes{0};
std::atomic<int> woken{0};
uint64_t added_at_us;
// Set by run from the value returned when the timer is added. The callback first needs it at the
// fifth tick, about a second later.
int periodic_id = -1;
int client_fd = -1, server_fd = -1;
sockaddr_in server_addr;

void periodic(void *)
{
	int n = ++ticks;
	demo_log("periodic 200 ms timer, tick %d", n);
	if (n == 5) {
		// A repeating timer goes on until it is deleted; a sixth tick would also fail the exact
		// count in run.
		inet_del_timer(periodic_id);
		demo_log("periodic timer deleted itself after 5 ticks");
	}
}

void once(void *arg)
{
	demo_log("one-shot timer '%s' fired", static_cast<const char *>(arg));
}

int on_server(int fd)
{
	char buf[64];
	sockaddr_in from;
	socklen_t len = sizeof(from);
	// On input len is the room in from, on output the size of the sender's address, which sendto
	// then uses to answer the right port.
	ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len);
	if (n > 0) {
		demo_log("echo server: %zd bytes \"%.*s\" from port %u, sending back", n,
			 static_cast<int>(n), buf, ntohs(from.sin_port));
		sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from),
		       len);
	}
	return 0;
}

int on_client(int fd)
{
	char buf[64];
	ssize_t n = recv(fd, buf, sizeof(buf), 0);
	if (n > 0) {
		demo_log("echo client: got \"%.*s\" back", static_cast<int>(n), buf);
		echoes++;
	}
	return 0;
}

// Runs on the loop thread as a timer callback. The destination must be known by then, so run fills
// server_addr before it adds the timers.
void send_ping(void *arg)
{
	const char *text = static_cast<const char *>(arg);
	demo_log("echo client: sending \"%s\"", text);
	sendto(client_fd, text, std::strlen(text), 0, reinterpret_cast<sockaddr *>(&server_addr),
	       sizeof(server_addr));
}

void cross_thread(void *)
{
	// Includes the 10 ms asked for: 10400 us prints as 10.400 ms, of which 0.4 ms is delay.
	uint64_t latency = torv_get_us() - added_at_us;
	demo_log("timer added from another thread fired %.3f ms after it was added (10 ms asked)",
		 static_cast<double>(latency) / 1000.0);
	woken = 1;
}

// The port stays 0, so the kernel picks a free one and the demo cannot collide with a service
// already on the host.
int udp_socket()
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
	return fd;
}

int run()
{
	demo_loop_start();
	server_fd = udp_socket();
	client_fd = udp_socket();
	socklen_t len = sizeof(server_addr);
	// Reads back the port the kernel chose, which the client needs as its destination.
	getsockname(server_fd, reinterpret_cast<sockaddr *>(&server_addr), &len);
	int server_id = inet_add_socket(server_fd, on_server, nullptr, nullptr);
	int client_id = inet_add_socket(client_fd, on_client, nullptr, nullptr);
	demo_log("echo server on 127.0.0.1:%u (registration %d), client registration %d",
		 ntohs(server_addr.sin_port), server_id, client_id);

	// Ticks are due at 200, 400, 600, 800 and 1000 ms, between the one-shot timers at 150 and 450
	// ms and the pings at 100, 350 and 600 ms.
	periodic_id = inet_add_high_precision_timer(periodic, nullptr, 200, INET_TIMER_REPEAT);
	inet_add_high_precision_timer(once, const_cast<char *>("after 150 ms"), 150,
				      INET_TIMER_ONCE);
	inet_add_high_precision_timer(once, const_cast<char *>("after 450 ms"), 450,
				      INET_TIMER_ONCE);
	static const char *pings[] = {"ping 1", "ping 2", "ping 3"};
	for (int i = 0; i < 3; i++)
		inet_add_high_precision_timer(send_ping, const_cast<char *>(pings[i]),
					      100 + 250 * static_cast<uint64_t>(i),
					      INET_TIMER_ONCE);

	// Once the loop is idle in a long wait, add a timer from this thread.
	std::this_thread::sleep_for(std::chrono::milliseconds(1100));
	// The last planned event, the fifth tick, was due at 1000 ms, so after 1100 ms no timer of
	// this section is left to wake the loop by chance.
	demo_log("loop idle; adding a 10 ms timer from the demo's main thread");
	// Stamped before the timer is added, because the callback may run on the other thread as soon
	// as it is.
	added_at_us = torv_get_us();
	inet_add_high_precision_timer(cross_thread, nullptr, 10, INET_TIMER_ONCE);
	// Gives up after about 1 s, so a lost wake-up is reported as MISSING rather than hanging the
	// demo.
	for (int i = 0; i < 200 && !woken; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));

	inet_del_socket(server_id);
	inet_del_socket(client_id);
	// Gives the loop thread time to leave a callback that still uses these descriptors before they
	// are closed.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	close(server_fd);
	close(client_fd);
	demo_log("%d periodic ticks, %d echoes, cross-thread wake-up %s", ticks.load(),
		 echoes.load(), woken ? "seen" : "MISSING");
	// The counts must match exactly: a surplus tick or a lost datagram fails the section.
	return ticks == 5 && echoes == 3 && woken ? 0 : 1;
}

} // namespace

DEMO_SECTION(10, loop, "event loop: timers, a UDP echo, a cross-thread wake-up", run);
