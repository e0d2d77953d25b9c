/* SPDX-License-Identifier: MIT */
// DNS test helpers: a builder for crafted datagrams, a fake server on a
// loopback address, a private namespace with lo up, and dnsmasq. The fuzz
// target and the benchmark use them too.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dnstest {

using Bytes = std::vector<uint8_t>;

inline uint32_t ip(const char *text)
{
	in_addr a{};
	inet_pton(AF_INET, text, &a);
	return a.s_addr;
}

inline std::string ip_text(uint32_t addr)
{
	char text[INET_ADDRSTRLEN];
	in_addr a{};
	a.s_addr = addr;
	return inet_ntop(AF_INET, &a, text, sizeof(text));
}

// The namespace of a *_netns_test starts with lo down.
inline bool loopback_up()
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	ifreq req{};
	std::strcpy(req.ifr_name, "lo");
	bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
	req.ifr_flags |= IFF_UP;
	ok = ok && ioctl(fd, SIOCSIFFLAGS, &req) == 0;
	close(fd);
	return ok;
}

// A network namespace of the process's own (as root, or in a user
// namespace of its own), lo up.
inline bool enter_private_loopback()
{
	if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
		return false;
	return loopback_up();
}

// dnsmasq on address:53 answering from a hosts file (absolute path) and
// with "name does not exist" for other names under domain. The caller
// waits until it answers and ends it with SIGTERM. It keeps our user and
// group, so it also runs in a user namespace, which has no "dip" group.
inline pid_t spawn_dnsmasq(const char *address, const std::string &hosts, const char *domain)
{
	std::string hosts_arg = "--addn-hosts=" + hosts;
	std::string listen_arg = std::string("--listen-address=") + address;
	std::string local_arg = std::string("--local=/") + domain + "/";
	pid_t pid = fork();
	if (pid == 0) {
		execlp("dnsmasq", "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
		       "--no-resolv", "--no-hosts", hosts_arg.c_str(), local_arg.c_str(),
		       listen_arg.c_str(), "--bind-interfaces", "--port=53", "--user=root",
		       "--group=", "--pid-file=", "--log-facility=/dev/null", "--cache-size=1000",
		       static_cast<char *>(nullptr));
		_exit(127);
	}
	return pid;
}

// Appends wire fields, big-endian.
struct Packet {
	Bytes b;
	Packet &u8(unsigned v)
	{
		b.push_back(static_cast<uint8_t>(v));
		return *this;
	}
	Packet &u16(unsigned v) { return u8(v >> 8).u8(v); }
	Packet &u32(uint32_t v) { return u16(v >> 16).u16(v); }
	Packet &raw(const Bytes &bytes)
	{
		b.insert(b.end(), bytes.begin(), bytes.end());
		return *this;
	}
	// Labels of a dotted name, ended by the root label.
	Packet &name(const char *dotted)
	{
		std::string s = dotted;
		size_t start = 0;
		while (start < s.size()) {
			size_t dot = s.find('.', start);
			if (dot == std::string::npos)
				dot = s.size();
			u8(static_cast<unsigned>(dot - start));
			for (size_t i = start; i < dot; i++)
				u8(static_cast<uint8_t>(s[i]));
			start = dot + 1;
		}
		return u8(0);
	}
	Packet &pointer(unsigned offset) { return u16(0xC000 | offset); }
	Packet &header(unsigned id, unsigned flags, unsigned qd, unsigned an)
	{
		return u16(id).u16(flags).u16(qd).u16(an).u16(0).u16(0);
	}
	Packet &question(const char *dotted) { return name(dotted).u16(1).u16(1); }
	// Fixed fields and data of a record whose owner name was just written.
	Packet &record(unsigned type, unsigned klass, const Bytes &data)
	{
		return u16(type)
			.u16(klass)
			.u32(60)
			.u16(static_cast<unsigned>(data.size()))
			.raw(data);
	}
	Packet &a_record(uint32_t address) { return pointer(12).record(1, 1, addr_bytes(address)); }
	static Bytes addr_bytes(uint32_t network_order)
	{
		const auto *p = reinterpret_cast<const uint8_t *>(&network_order);
		return Bytes(p, p + 4);
	}
};

struct Query {
	Bytes data;
	sockaddr_in from{};
	unsigned id() const { return data.size() >= 2 ? (data[0] << 8 | data[1]) : 0; }
	// The question as sent: everything after the header.
	Bytes question() const
	{
		return data.size() > 12 ? Bytes(data.begin() + 12, data.end()) : Bytes();
	}
};

// A response to q: its ID and question, then one A record per address.
inline Bytes answer(const Query &q, const std::vector<uint32_t> &addrs, unsigned rcode = 0)
{
	Packet p;
	p.header(q.id(), 0x8180 | rcode, 1, static_cast<unsigned>(addrs.size())).raw(q.question());
	for (uint32_t a : addrs)
		p.a_record(a);
	return p.b;
}

// A UDP socket bound to address:port that the test drives by hand.
class FakeServer {
public:
	explicit FakeServer(const char *address, uint16_t port = 53) : addr_(ip(address))
	{
		fd_ = socket(AF_INET, SOCK_DGRAM, 0);
		int on = 1;
		setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(port);
		a.sin_addr.s_addr = addr_;
		bound_ = bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
	}
	~FakeServer() { close(fd_); }
	FakeServer(const FakeServer &) = delete;
	FakeServer &operator=(const FakeServer &) = delete;

	bool bound() const { return bound_; }
	uint32_t addr() const { return addr_; }
	int fd() const { return fd_; }

	// Waits up to timeout_ms for one datagram.
	bool receive(Query &q, int timeout_ms = 5000)
	{
		pollfd p{fd_, POLLIN, 0};
		if (poll(&p, 1, timeout_ms) != 1)
			return false;
		q.data.assign(1600, 0);
		socklen_t len = sizeof(q.from);
		ssize_t n = recvfrom(fd_, q.data.data(), q.data.size(), 0,
				     reinterpret_cast<sockaddr *>(&q.from), &len);
		if (n < 0)
			return false;
		q.data.resize(static_cast<size_t>(n));
		return true;
	}
	// Datagrams that arrive within timeout_ms, each consumed.
	int drain(int timeout_ms)
	{
		int count = 0;
		Query q;
		while (receive(q, timeout_ms))
			count++;
		return count;
	}
	void send_to(const sockaddr_in &to, const Bytes &data)
	{
		sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr *>(&to),
		       sizeof(to));
	}

private:
	int fd_;
	uint32_t addr_;
	bool bound_ = false;
};

} // namespace dnstest
