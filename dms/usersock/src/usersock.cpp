// SPDX-License-Identifier: MIT
// The bus over NETLINK_USERSOCK: socket creation and multicast send for the
// slots of g_network_module; everything else stays libdms's own.
#include <dms/dms.h>
#include <dms/usersock.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int usersock_init()
{
	int fd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_USERSOCK);
	if (fd < 0)
		std::printf("[%s()]:[%d]: %s: %s\n", __func__, __LINE__, "socket",
			    std::strerror(errno));
	return fd;
}

// USERSOCK has no kernel socket at port 0, so a multicast that is also
// addressed to port 0 reaches the group members and then fails with
// ECONNREFUSED; on the real protocol that copy goes to the kernel side.
int usersock_send(int fd, void *msg, uint32_t len, uint32_t dst_pid, uint32_t dst_groups,
		  uint32_t sender_id)
{
	if (dst_groups == 0 || dst_pid != 0 || !msg || fd < 0 || len > DMS_MAX_MSG_LEN)
		return network_send(fd, msg, len, dst_pid, dst_groups, sender_id);
	unsigned char *area = static_cast<unsigned char *>(msg) - DMS_NLHDR_LEN;
	nlmsghdr nlh{};
	nlh.nlmsg_len = len;
	nlh.nlmsg_pid = sender_id;
	std::memcpy(area, &nlh, sizeof(nlh));
	sockaddr_nl addr{};
	addr.nl_family = AF_NETLINK;
	addr.nl_groups = dst_groups;
	size_t size = (size_t(len) + DMS_NLHDR_LEN + 3) & ~size_t(3);
	ssize_t sent = sendto(fd, area, size, 0, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
	if (sent < 0 && errno == ECONNREFUSED)
		return 0;
	if (sent < 0 || size_t(sent) != size) {
		std::printf("[%s()]:[%d]: %s: %s\n", __func__, __LINE__, "sendto error",
			    std::strerror(errno));
		return -1;
	}
	return 0;
}

bool use_usersock = false;

} // namespace

void dms_usersock_transport_install()
{
	g_network_module.network_init = usersock_init;
	g_network_module.network_send = usersock_send;
	use_usersock = true;
}

int dms_transport_protocol()
{
	return use_usersock ? NETLINK_USERSOCK : NETLINK_DMS;
}

int dms_native_protocol_available()
{
	int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_DMS);
	if (fd < 0)
		return 0;
	close(fd);
	return 1;
}
