/* SPDX-License-Identifier: MIT */
// Helpers of the bus tests: pumping a handler's socket, crafted datagrams,
// raw netlink peers, and child processes that run a handler of their own.
#pragma once

#include <dms/dms.h>

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bus_test {

// Runs dms_receive for every datagram arriving on h within ms
// milliseconds, or until done() is true. Returns the number of datagrams.
int pump(dms_handler *h, int ms, const std::function<bool()> &done = nullptr);
// Runs dms_receive for the next n datagrams, waiting at most a second.
int pump_datagrams(dms_handler *h, int n);

// A whole datagram: netlink header (nlmsg_len = message length), message
// with a correct CRC, padding.
std::vector<unsigned char> datagram(uint32_t src_id, uint32_t dst_id, uint32_t mid,
				    const std::vector<unsigned char> &payload);
std::vector<unsigned char> mids_payload(const std::vector<uint32_t> &mids);

// A netlink socket of the bus's protocol bound to port with groups, for
// sending crafted datagrams and seeing what the library sends.
class RawPeer {
public:
	RawPeer(uint32_t port, uint32_t groups = 0, int rcvbuf = 0);
	~RawPeer();
	RawPeer(const RawPeer &) = delete;
	RawPeer &operator=(const RawPeer &) = delete;
	bool ok() const { return fd_ >= 0; }
	// Sends raw bytes to a port; the errno of a failure, or 0.
	int send(const std::vector<unsigned char> &bytes, uint32_t dst_port);
	// Tells the handler at dst_port that this peer listens for mids.
	int advertise(const std::vector<uint32_t> &mids, uint32_t dst_port);
	// Next datagram within ms milliseconds; empty when none came.
	std::vector<unsigned char> receive(int ms, uint32_t *src = nullptr);

private:
	int fd_;
	uint32_t port_;
};

// Fields of a received datagram (behind its 16-byte netlink header).
struct Seen {
	uint32_t nlmsg_len;
	uint32_t src_id, dst_id;
	uint16_t mid, msg_len;
	std::vector<uint32_t> mids; // an advertise's payload
	std::vector<unsigned char> payload;
};
Seen parse(const std::vector<unsigned char> &dgram);

// A forked process: body runs in the child with a pipe to the parent; the
// child exits with body's result.
class Child {
public:
	explicit Child(const std::function<int(int to_parent, int from_parent)> &body);
	~Child();
	// Waits for the child and returns its exit status (-1 if it died).
	int wait();
	// One line from the child, within ms milliseconds ("" if none).
	std::string read_line(int ms);
	void write_line(const std::string &line);

private:
	pid_t pid_;
	int from_child_, to_child_;
	std::string buffered_;
};

// For a child: writes one line to the parent / reads one line from it.
void tell(int fd, const std::string &line);
std::string hear(int fd, int ms);

// The identifiers of a handler's event list, in list order.
std::vector<uint32_t> event_mids(const dms_handler *h);
// The neighbour ids and their identifiers, in table order.
std::vector<std::pair<uint32_t, std::vector<uint32_t>>> neighbours(const dms_handler *h);

} // namespace bus_test
