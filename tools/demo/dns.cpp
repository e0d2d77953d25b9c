// SPDX-License-Identifier: MIT
// The asynchronous resolver on the loop, asking a dnsmasq that this section
// starts on 127.0.0.53 of the demo's own network namespace.
#include "demo.h"

#include <utils/dns.h>
#include <utils/dns_codec.h>
#include <utils/sock.h>

#include <arpa/inet.h>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Lookups are started by run_dns and end in callbacks that print and raise atomic counters.
// run_dns keeps a running total of the outcomes it has asked for and polls until the counters
// catch up. The local server is proved to answer before the first lookup, so a failure after that
// belongs to the lookup itself.
constexpr char kServer[] = "127.0.0.53";
std::atomic<int> outcomes{0};
std::atomic<int> failures{0};

// Taking the buffer as an array reference keeps its size known here; with a plain pointer sizeof
// would give the pointer's size.
const char *address_text(uint32_t addr, char (&text)[INET_ADDRSTRLEN])
{
	in_addr a = {addr};
	return inet_ntop(AF_INET, &a, text, sizeof(text));
}

void on_resolved(uint32_t addr, void *user)
{
	char text[INET_ADDRSTRLEN];
	demo_log("%s -> %s", static_cast<const char *>(user), address_text(addr, text));
	outcomes++;
}

void on_failed(void *user, int code)
{
	demo_log("%s failed with code %d", static_cast<const char *>(user), code);
	// Raised before outcomes, so once wait_outcomes sees the full total, failures is up to date
	// too.
	failures++;
	outcomes++;
}

int provider(uint32_t *server1, uint32_t *, uint32_t *)
{
	*server1 = inet_addr(kServer);
	return 0;
}

// dnsmasq as our own user and group: "--group=" asks for no change to
// "dip", which the user namespace of an ordinary user lacks.
pid_t start_dnsmasq(const std::string &hosts)
{
	std::string hosts_arg = "--addn-hosts=" + hosts;
	std::string listen_arg = std::string("--listen-address=") + kServer;
	pid_t pid = fork();
	if (pid == 0) {
		execlp("dnsmasq", "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
		       "--no-resolv", "--no-hosts", hosts_arg.c_str(), "--local=/demo/",
		       listen_arg.c_str(), "--bind-interfaces", "--port=53", "--user=root",
		       "--group=", "--pid-file=", "--log-facility=/dev/null",
		       static_cast<char *>(nullptr));
		std::perror("demo: dnsmasq");
		_exit(127);
	}
	return pid;
}

// Ready once it answers a query sent with the codec alone.
bool dnsmasq_answers()
{
	int fd = sock_create_udp(0, 0);
	bool ready = false;
	// The query is sent again in each round because a datagram sent before dnsmasq has bound its
	// port is lost. 100 rounds of 30 ms give it about 3 s.
	for (int i = 0; i < 100 && !ready; i++) {
		send_dns_query_packet("ntp.demo", inet_addr(kServer), fd);
		pollfd p = {fd, POLLIN, 0};
		ready = poll(&p, 1, 30) == 1;
	}
	close(fd);
	return ready;
}

// count is cumulative for the whole section, as outcomes is never reset. Gives up after 600 sleeps
// of 5 ms, about 3 s.
bool wait_outcomes(int count)
{
	for (int i = 0; i < 600 && outcomes.load() < count; i++)
		usleep(5000);
	return outcomes.load() >= count;
}

void lookup(const char *name, const char *label)
{
	dns_query_start(name, on_resolved, on_failed, const_cast<char *>(label));
}

int run_dns()
{
	demo_loop_start();
	// A closed network: only our server, never the built-in public ones.
	dns_set_fallback_servers(nullptr, nullptr);
	dns_list_init();
	register_get_dns_server_handle(provider);

	// dnsmasq changes to "/": it needs the file's absolute path.
	char directory[PATH_MAX];
	if (!realpath(demo_output_dir(), directory))
		return 1;
	std::string hosts = std::string(directory) + "/dns-hosts";
	FILE *f = std::fopen(hosts.c_str(), "w");
	if (!f)
		return 1;
	// ntp.demo also serves the readiness probe; missing.demo is left out so that its lookup fails.
	std::fputs("10.7.0.1 camera.demo\n10.7.0.2 camera.demo\n10.7.0.3 camera.demo\n"
		   "10.7.0.4 camera.demo\n10.7.0.9 ntp.demo\n",
		   f);
	std::fclose(f);
	pid_t pid = start_dnsmasq(hosts);
	if (pid < 0 || !dnsmasq_answers()) {
		demo_log("dnsmasq did not come up on %s:53", kServer);
		// After a failed fork pid is -1, and kill(-1) would signal every process this one may
		// signal.
		if (pid > 0)
			kill(pid, SIGTERM);
		return 1;
	}
	demo_log("dnsmasq answers on %s:53 (names from %s)", kServer, hosts.c_str());

	int expected = 0;
	for (int round = 1; round <= 2; round++) {
		demo_log("round %d: camera.demo has four addresses; a lookup answers first", round);
		lookup("camera.demo", "camera.demo");
		// Round 1 waits for outcome 1 and its three repeats raise the total to 4; round 2 waits
		// for 5 and ends at 8. The last three lookups make it 11.
		if (!wait_outcomes(++expected))
			break;
		demo_log("the same caller again, three times: the cache answers at once");
		for (int i = 0; i < 3; i++, expected++)
			lookup("camera.demo", "camera.demo");
		dns_query_free("camera.demo", on_resolved, on_failed,
			       const_cast<char *>("camera.demo"));
	}
	lookup("ntp.demo", "ntp.demo");
	lookup("missing.demo", "missing.demo");
	expected += 2;
	lookup("10.20.30.40", "10.20.30.40 (a literal, no query)");
	expected++;
	bool done = wait_outcomes(expected);
	demo_log("code %d is DNS_ERR_REFUSED: the server said the name does not exist",
		 DNS_ERR_REFUSED);

	kill(pid, SIGTERM);
	waitpid(pid, nullptr, 0);
	// Exactly one failure is wanted, that of missing.demo; none at all fails the section as well.
	return done && failures.load() == 1 ? 0 : 1;
}

} // namespace

DEMO_SECTION(60, dns, "asynchronous DNS lookups with a shuffled cache", run_dns);
