// SPDX-License-Identifier: MIT
// One-call socket creation and tuning.
#include <utils/sock.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Takes addr and port in host byte order. Port 0 skips bind, so addr is then ignored and the
// socket is left unbound.
int create_inet(int type, uint32_t addr, uint16_t port)
{
	int fd = socket(AF_INET, type, 0);
	if (fd < 0) {
		perror("socket()");
		return -1;
	}
	if (port == 0)
		return fd;

	struct sockaddr_in local = {};
	local.sin_family = AF_INET;
	local.sin_port = htons(port);
	local.sin_addr.s_addr = htonl(addr);
	if (bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof(local)) < 0) {
		// perror before close: close may overwrite errno.
		perror("bind()");
		close(fd);
		return -1;
	}
	return fd;
}

// FIONBIO reads an int through the pointer: nonzero turns non-blocking mode on, 0 turns it off.
// The file's other status flags stay as they are.
int set_nonblocking(int fd, int on)
{
	return ioctl(fd, FIONBIO, &on);
}

// False when fd has no IPv4 local address (closed, or another family).
bool local_address(int fd, struct sockaddr_in *local)
{
	// getsockname reads length as the size of the buffer, so it must be set before the call.
	socklen_t length = sizeof(*local);
	memset(local, 0, sizeof(*local));
	if (getsockname(fd, reinterpret_cast<struct sockaddr *>(local), &length) < 0)
		return false;
	// An IPv4 socket that was never bound passes too, with address and port 0.
	return local->sin_family == AF_INET;
}

// Both addresses are stored without conversion, so they must already be in network byte order,
// unlike the addr of create_inet.
int membership(int fd, int option, uint32_t if_addr, uint32_t group)
{
	struct ip_mreq request = {};
	request.imr_multiaddr.s_addr = group;
	request.imr_interface.s_addr = if_addr;
	return setsockopt(fd, IPPROTO_IP, option, &request, sizeof(request));
}

} // namespace

extern "C" {

int sock_create_udp(uint32_t addr, uint16_t port)
{
	return create_inet(SOCK_DGRAM, addr, port);
}

int sock_create_tcp(uint32_t addr, uint16_t port)
{
	return create_inet(SOCK_STREAM, addr, port);
}

int sock_non_block(int fd)
{
	return set_nonblocking(fd, 1);
}

int sock_block(int fd)
{
	return set_nonblocking(fd, 0);
}

int sock_broad_cast(int fd)
{
	int on = 1;
	return setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
}

// Gives the port in host order. An unbound IPv4 socket gives 0, not the failure value.
uint16_t sock_port_get(int fd)
{
	struct sockaddr_in local;
	if (!local_address(fd, &local))
		return 0xFFFF;
	return ntohs(local.sin_port);
}

// Host order as well, so the result can go straight back into sock_create_udp or sock_create_tcp.
uint32_t sock_addr_get(int fd)
{
	struct sockaddr_in local;
	if (!local_address(fd, &local))
		return 0xFFFFFFFFu;
	return ntohl(local.sin_addr.s_addr);
}

int sock_mcast_group(int fd, uint32_t if_addr, uint32_t group)
{
	return membership(fd, IP_ADD_MEMBERSHIP, if_addr, group);
}

int sock_mcast_leave_group(int fd, uint32_t if_addr, uint32_t group)
{
	return membership(fd, IP_DROP_MEMBERSHIP, if_addr, group);
}

// if_addr is in network order, as for the group calls.
int sock_mcast_if(int fd, uint32_t if_addr)
{
	struct in_addr address = {};
	address.s_addr = if_addr;
	return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof(address));
}

int sock_mcast_ttl(int fd, int ttl)
{
	// The option accepts a single byte, so only the low eight bits count: 256 becomes 0 and -1
	// becomes 255.
	unsigned char value = static_cast<unsigned char>(ttl & 0xFF);
	return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof(value));
}

int sock_bind_to_device(int fd, uint16_t protocol, const char *ifname)
{
	// A longer name would be cut by the kernel and might name another interface.
	if (fd < 0 || !ifname || strnlen(ifname, IFNAMSIZ) >= IFNAMSIZ)
		return -1;

	struct ifreq request;
	memset(&request, 0, sizeof(request));
	memcpy(request.ifr_name, ifname, strlen(ifname));
	// The kernel looks the interface up by ifr_name and writes its index into the same request.
	if (ioctl(fd, SIOCGIFINDEX, &request) < 0)
		return -1;

	struct sockaddr_ll link = {};
	link.sll_family = AF_PACKET;
	link.sll_protocol = htons(protocol);
	link.sll_ifindex = request.ifr_ifindex;
	if (bind(fd, reinterpret_cast<struct sockaddr *>(&link), sizeof(link)) < 0)
		return -1;
	return 0;
}

// On failure the socket is closed here, so the caller gets either a descriptor it owns, bound to
// ifname, or -1 and nothing to close.
int sock_create_raw(uint16_t protocol, const char *ifname)
{
	int fd = socket(AF_PACKET, SOCK_RAW, htons(protocol));
	if (fd < 0) {
		perror("socket()");
		return -1;
	}
	if (sock_bind_to_device(fd, protocol, ifname) < 0) {
		close(fd);
		return -1;
	}
	return fd;
}

} // extern "C"
