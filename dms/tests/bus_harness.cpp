// SPDX-License-Identifier: MIT
#include "bus_harness.h"
#include "test_transport.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace bus_test {

namespace {

// The monotonic clock keeps the deadlines of the helpers below right when the system time is
// changed during a test.
int64_t now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A pipe whose other end was closed also counts as readable; the read that follows then reports
// the end. An interrupted poll counts as not readable.
bool readable(int fd, int ms)
{
	pollfd p{fd, POLLIN, 0};
	return poll(&p, 1, ms) > 0;
}

} // namespace

// The deadline is fixed at the start and arriving datagrams do not extend it. done is asked before
// the first wait and after each receive, so a condition that already holds returns 0 at once. The
// result of dms_receive is ignored: refused datagrams count too.
int pump(dms_handler *h, int ms, const std::function<bool()> &done)
{
	int count = 0;
	int64_t end = now_ms() + ms;
	while (!(done && done())) {
		int64_t left = end - now_ms();
		if (left <= 0)
			break;
		// Not a break, because poll may have been interrupted early; the loop works out the
		// remaining time again.
		if (!readable(dms_get_sockfd(h), int(left)))
			continue;
		dms_receive(h);
		count++;
	}
	return count;
}

int pump_datagrams(dms_handler *h, int n)
{
	int64_t end = now_ms() + 1000;
	int count = 0;
	while (count < n && now_ms() < end && readable(dms_get_sockfd(h), int(end - now_ms()))) {
		dms_receive(h);
		count++;
	}
	return count;
}

std::vector<unsigned char> datagram(uint32_t src_id, uint32_t dst_id, uint32_t mid,
				    const std::vector<unsigned char> &payload)
{
	uint32_t len = DMS_MSG_LEN(uint32_t(payload.size()));
	// An empty payload gives len 24 and (16 + 24 + 3) & ~3 = 40 bytes, the size of a probe.
	std::vector<unsigned char> d((DMS_NLHDR_LEN + len + 3) & ~3u, 0);
	nlmsghdr nlh{};
	nlh.nlmsg_len = len;
	nlh.nlmsg_pid = src_id;
	std::memcpy(d.data(), &nlh, sizeof(nlh));
	unsigned char *msg = d.data() + DMS_NLHDR_LEN;
	dms_msg_build_header(msg, src_id, dst_id, int(mid), int(payload.size()));
	if (!payload.empty())
		std::memcpy(msg + DMS_HDR_LEN, payload.data(), payload.size());
	// Comes last because the checksum covers the payload copied in above.
	dms_msg_set_crc(msg);
	return d;
}

std::vector<unsigned char> mids_payload(const std::vector<uint32_t> &mids)
{
	std::vector<unsigned char> p(mids.size() * 4);
	if (!mids.empty())
		std::memcpy(p.data(), mids.data(), p.size());
	return p;
}

// A failed socket or bind leaves fd_ at -1, which ok() reports. The receive buffer is set before
// bind, so no datagram can arrive under the default size.
RawPeer::RawPeer(uint32_t port, uint32_t groups, int rcvbuf) : port_(port)
{
	fd_ = socket(AF_NETLINK, SOCK_DGRAM, dms_transport_protocol());
	if (fd_ < 0)
		return;
	if (rcvbuf > 0)
		setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
	sockaddr_nl a{};
	a.nl_family = AF_NETLINK;
	a.nl_pid = port;
	a.nl_groups = groups;
	if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0) {
		close(fd_);
		fd_ = -1;
	}
}

RawPeer::~RawPeer()
{
	if (fd_ >= 0)
		close(fd_);
}

int RawPeer::send(const std::vector<unsigned char> &bytes, uint32_t dst_port)
{
	sockaddr_nl a{};
	a.nl_family = AF_NETLINK;
	a.nl_pid = dst_port;
	if (sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a),
		   sizeof(a)) < 0)
		return errno;
	return 0;
}

int RawPeer::advertise(const std::vector<uint32_t> &mids, uint32_t dst_port)
{
	return send(datagram(port_, dst_port, DMS_MID_ADVERTISE, mids_payload(mids)), dst_port);
}

std::vector<unsigned char> RawPeer::receive(int ms, uint32_t *src)
{
	if (!readable(fd_, ms))
		return {};
	// The 64 spare bytes let a datagram longer than the largest area show up as too long instead
	// of being cut to a plausible size.
	std::vector<unsigned char> buf(DMS_AREA_LEN + 64);
	sockaddr_nl a{};
	socklen_t alen = sizeof(a);
	ssize_t n =
		recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&a), &alen);
	if (n < 0)
		return {};
	buf.resize(size_t(n));
	if (src)
		*src = a.nl_pid;
	return buf;
}

Seen parse(const std::vector<unsigned char> &d)
{
	Seen s{};
	// A datagram too short for both headers, an empty one included, yields all zeros; tests read
	// mid 0 as nothing received.
	if (d.size() < DMS_NLHDR_LEN + DMS_HDR_LEN)
		return s;
	std::memcpy(&s.nlmsg_len, d.data(), 4);
	dms_msg_hdr hdr;
	std::memcpy(&hdr, d.data() + DMS_NLHDR_LEN, sizeof(hdr));
	s.src_id = hdr.src_id;
	s.dst_id = hdr.dst_id;
	s.mid = hdr.mid;
	s.msg_len = hdr.msg_len;
	const unsigned char *p = d.data() + DMS_NLHDR_LEN + DMS_HDR_LEN;
	size_t avail = d.size() - DMS_NLHDR_LEN - DMS_HDR_LEN;
	// The header may claim more payload than arrived, so the copy is bounded by the bytes at hand.
	size_t n = std::min<size_t>(hdr.msg_len, avail);
	s.payload.assign(p, p + n);
	if (hdr.mid == DMS_MID_ADVERTISE)
		for (size_t i = 0; i + 4 <= n; i += 4) {
			uint32_t m;
			std::memcpy(&m, p + i, 4);
			s.mids.push_back(m);
		}
	return s;
}

Child::Child(const std::function<int(int, int)> &body)
{
	int up[2], down[2];
	if (pipe(up) < 0 || pipe(down) < 0)
		abort();
	// Text still buffered at the fork would be copied into the child and printed twice.
	fflush(stdout);
	pid_ = fork();
	if (pid_ == 0) {
		// Each side closes the pipe ends it does not use, otherwise a reader would never see the
		// end of the pipe when the other process exits.
		close(up[0]);
		close(down[1]);
		int rc = body(up[1], down[0]);
		fflush(stdout);
		// _exit skips the exit handlers and static destructors inherited from the test program; it
		// does not flush stdout either, hence the call before it.
		_exit(rc);
	}
	close(up[1]);
	close(down[0]);
	from_child_ = up[0];
	to_child_ = down[1];
}

Child::~Child()
{
	// The guard matters: kill with -1 would signal every process the user may signal. wait() sets
	// pid_ to -1 once the child is reaped.
	if (pid_ > 0) {
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
	close(from_child_);
	close(to_child_);
}

int Child::wait()
{
	int status = 0;
	if (waitpid(pid_, &status, 0) != pid_)
		return -1;
	pid_ = -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One read may bring several lines; what lies behind the first newline stays in buffered_ for the
// next call. A timeout, a closed pipe and an empty line all give "".
std::string Child::read_line(int ms)
{
	int64_t end = now_ms() + ms;
	for (;;) {
		size_t nl = buffered_.find('\n');
		if (nl != std::string::npos) {
			std::string line = buffered_.substr(0, nl);
			buffered_.erase(0, nl + 1);
			return line;
		}
		int64_t left = end - now_ms();
		if (left <= 0 || !readable(from_child_, int(left)))
			return "";
		char buf[256];
		ssize_t n = read(from_child_, buf, sizeof(buf));
		if (n <= 0)
			return "";
		buffered_.append(buf, size_t(n));
	}
}

void Child::write_line(const std::string &line)
{
	tell(to_child_, line);
}

void tell(int fd, const std::string &line)
{
	std::string l = line + "\n";
	if (write(fd, l.data(), l.size()) < 0)
		abort();
}

// Reads byte by byte because it keeps no buffer between calls, so anything behind the newline must
// stay in the pipe. On a timeout it returns the part of the line that came.
std::string hear(int fd, int ms)
{
	std::string line;
	int64_t end = now_ms() + ms;
	char c;
	for (;;) {
		int64_t left = end - now_ms();
		if (left <= 0 || !readable(fd, int(left)))
			return line;
		if (read(fd, &c, 1) != 1 || c == '\n')
			return line;
		line += c;
	}
}

// Walks the list without taking the handler's mutex, so no other thread may be changing it
// meanwhile. Records already detached but still linked are listed too. neighbours() has the same
// precondition.
std::vector<uint32_t> event_mids(const dms_handler *h)
{
	std::vector<uint32_t> out;
	for (const list_head *p = h->events.next; p != &h->events; p = p->next)
		out.push_back(list_entry(p, dms_event, link)->mid);
	return out;
}

std::vector<std::pair<uint32_t, std::vector<uint32_t>>> neighbours(const dms_handler *h)
{
	std::vector<std::pair<uint32_t, std::vector<uint32_t>>> out;
	for (const list_head *p = h->neighbors.next; p != &h->neighbors; p = p->next) {
		auto *n = list_entry(p, dms_neighbor, link);
		out.emplace_back(n->id, std::vector<uint32_t>(n->mids, n->mids + n->mid_count));
	}
	return out;
}

} // namespace bus_test
