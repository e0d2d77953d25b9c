// SPDX-License-Identifier: MIT
// Bus section: three daemons open handlers, find each other through the
// advertise and probe multicasts, exchange messages and part again.
#include "demo.h"

#include <dms/dms.h>
#include <dms/usersock.h>
#include <utils/inetd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The parent plays one daemon and re-executes this program twice for the others, then drives them
// through hello, reply and bye. Each peer polls its own handler on its only thread, while the
// parent's handler is read on the shared loop thread. run_bus must run on another thread: it
// blocks until the atomic counters set by the loop callbacks reach the value that allows the next
// step.
constexpr uint32_t kDemoId = 3000;
constexpr uint32_t kMidHello = 100, kMidReply = 101, kMidBye = 102;

void choose_transport()
{
	if (!dms_native_protocol_available())
		dms_usersock_transport_install();
}

// Walks the circular list until it is back at the head, on the loop thread because dms_receive
// changes the list there. Module 3001 with mids 100 and 102 becomes " 3001[100,102]".
std::string table_text(const dms_handler *h)
{
	std::string text;
	for (const list_head *p = h->neighbors.next; p != &h->neighbors; p = p->next) {
		auto *n = list_entry(p, dms_neighbor, link);
		text += " " + std::to_string(n->id) + "[";
		for (uint32_t i = 0; i < n->mid_count; i++)
			text += (i ? "," : "") + std::to_string(n->mids[i]);
		text += "]";
	}
	return text.empty() ? " (empty)" : text;
}

// ---- a peer daemon, in a process of its own ----

const char *peer_name;
bool peer_done;

int peer_hello(dms_handler *h, void *payload, uint32_t len, uint32_t src)
{
	// The payload carries no terminator ("hello, bus" is sent as 10 bytes), so len must bound the
	// print.
	demo_log("%s: hello from module %u: \"%.*s\"", peer_name, src, int(len),
		 static_cast<char *>(payload));
	std::string reply = std::string(peer_name) + " is here";
	dms_send(h, kMidReply, reply.data(), uint32_t(reply.size()));
	return 0;
}

int peer_bye(dms_handler *, void *, uint32_t, uint32_t src)
{
	demo_log("%s: bye from module %u, closing", peer_name, src);
	peer_done = true;
	return 0;
}

int peer_main(int argc, char **argv)
{
	if (argc < 3)
		return 2;
	peer_name = argv[1];
	setvbuf(stdout, nullptr, _IOLBF, 0); // lines in order with the other processes
	choose_transport();
	dms_handler *h = dms_create_handler(uint32_t(std::atoi(argv[2])));
	if (!h)
		return 1;
	dms_attach_event(h, kMidHello, peer_hello);
	dms_attach_event(h, kMidBye, peer_bye);
	demo_log("%s: opened as module %u, listening for %u and %u", peer_name, h->id, kMidHello,
		 kMidBye);
	// An idle peer gives up after 100 polls of 100 ms, about 10 s, and exits with 1, so a lost bye
	// cannot leave it running.
	for (int i = 0; i < 100 && !peer_done; i++) {
		pollfd p{dms_get_sockfd(h), POLLIN, 0};
		if (poll(&p, 1, 100) > 0)
			while (dms_receive(h) == 0) {
			}
	}
	dms_destroy_handler(h);
	return peer_done ? 0 : 1;
}

DEMO_ROLE(bus_peer, peer_main);

// ---- the demo's own daemon, on the shared loop ----

dms_handler *bus;
std::atomic<int> neighbour_count{0}, replies{0};

int on_reply(dms_handler *, void *payload, uint32_t len, uint32_t src)
{
	demo_log("reply from module %u: \"%.*s\"", src, int(len), static_cast<char *>(payload));
	replies++;
	return 0;
}

// Runs on the loop thread, the only one that changes the table.
int on_bus_readable(int)
{
	int before = bus->neighbor_count;
	while (dms_receive(bus) == 0) {
	}
	// Published once per drained batch: two peers arriving together take the count from 0 to 2
	// with one log line.
	if (bus->neighbor_count != before) {
		demo_log("neighbour table:%s", table_text(bus).c_str());
		neighbour_count = bus->neighbor_count;
	}
	return 0;
}

pid_t start_peer(const char *name, const char *id)
{
	std::fflush(stdout);
	pid_t pid = fork();
	if (pid == 0) {
		execl(demo_self_path(), demo_self_path(), "--role", "bus_peer", name, id,
		      static_cast<char *>(nullptr));
		// Reached only when execl fails. _exit leaves the stdio buffers inherited from the parent
		// unflushed, and 127 fails the status check in run_bus.
		_exit(127);
	}
	return pid;
}

bool wait_for(const std::atomic<int> &value, int want)
{
	for (int i = 0; i < 300 && value != want; i++)
		usleep(10000);
	return value == want;
}

int run_bus()
{
	demo_loop_start();
	choose_transport();
	demo_log("transport: %s", dms_native_protocol_available() ? "netlink protocol 30"
								  : "NETLINK_USERSOCK stand-in");
	bus = dms_create_handler(kDemoId);
	if (!bus)
		return 1;
	dms_attach_event(bus, kMidReply, on_reply);
	int reg = inet_add_socket(dms_get_sockfd(bus), on_bus_readable, nullptr, nullptr);
	demo_log("module %u open; starting two more daemons", kDemoId);
	pid_t camera = start_peer("camera", "3001"), recorder = start_peer("recorder", "3002");
	int rc = 0;
	// On a timeout no bye is sent, so the waitpid calls below last until the peers give up by
	// themselves.
	if (!wait_for(neighbour_count, 2)) {
		demo_log("the peers did not show up");
		rc = 1;
	}
	if (rc == 0) {
		demo_log("dms_send(mid %u) to every module that listens: %d", kMidHello,
			 dms_send(bus, kMidHello, "hello, bus", 10));
		if (!wait_for(replies, 2))
			rc = 1;
		demo_log("dms_send(mid %u): %d", kMidBye, dms_send(bus, kMidBye, nullptr, 0));
		if (!wait_for(neighbour_count, 0))
			rc = 1;
	}
	int status;
	for (pid_t pid : {camera, recorder}) {
		if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
		    WEXITSTATUS(status) != 0)
			rc = 1;
	}
	// The socket leaves the loop before the handler is destroyed, since on_bus_readable uses that
	// handler.
	inet_del_socket(reg);
	dms_destroy_handler(bus);
	return rc;
}

} // namespace

DEMO_SECTION(20, bus, "dms bus: discovery, routed messages, departure", run_bus);
