// SPDX-License-Identifier: MIT
// Validation of names, addresses, masks and static network settings.
#include <utils/validate.h>

#include <arpa/inet.h>
#include <string.h>

namespace {

constexpr size_t max_name_length = 254;
constexpr size_t max_label_length = 63;

unsigned first_octet(uint32_t addr)
{
	return ntohl(addr) >> 24;
}

bool name_character(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	       c == '_' || c == '.' || c == '-';
}

// The class's network number: addr in host order with its classful host
// bits cleared (classes D and E have none).
uint32_t classful_network(uint32_t addr)
{
	uint32_t host_order = ntohl(addr);
	switch (ip_network_id(addr)) {
	case 'A':
		return host_order & 0xFF000000u;
	case 'B':
		return host_order & 0xFFFF0000u;
	case 'C':
		return host_order & 0xFFFFFF00u;
	default:
		return host_order;
	}
}

bool unicast(uint32_t addr)
{
	return valid_ip_addr(addr) && !is_multi_ip(addr);
}

} // namespace

extern "C" {

int ip_network_id(uint32_t addr)
{
	unsigned octet = first_octet(addr);
	if (octet < 128)
		return 'A';
	if (octet < 192)
		return 'B';
	if (octet < 224)
		return 'C';
	if (octet < 240)
		return 'D';
	return 'E';
}

int valid_domain(const char *name)
{
	if (!name)
		return 0;
	// Bounded: one past the limit is enough to refuse.
	size_t length = strnlen(name, max_name_length + 1);
	if (length == 0 || length > max_name_length)
		return 0;

	size_t label = 0;
	for (size_t i = 0; i < length; i++) {
		char c = name[i];
		if (!name_character(c))
			return 0;
		if (c != '.') {
			if (++label > max_label_length)
				return 0;
			continue;
		}
		if (label == 0)
			return 0; // leading or doubled dot
		label = 0;
	}
	return label != 0; // a trailing dot leaves an empty last label
}

int valid_ip_addr(uint32_t addr)
{
	unsigned octet = first_octet(addr);
	return octet != 0 && octet != 127 && octet < 240;
}

int valid_mask(uint32_t mask)
{
	uint32_t host_order = ntohl(mask);
	if (host_order == 0)
		return 0;
	// All ones shifted left by the index of the lowest set bit.
	unsigned lowest_bit = static_cast<unsigned>(__builtin_ctz(host_order));
	return host_order == (0xFFFFFFFFu << lowest_bit);
}

int is_multi_ip(uint32_t addr)
{
	unsigned octet = first_octet(addr);
	return octet >= 224 && octet <= 239;
}

int valid_ip_mask_pair(uint32_t addr, uint32_t mask)
{
	if (!unicast(addr))
		return 0;
	uint32_t host_addr = ntohl(addr);
	uint32_t host_mask = ntohl(mask);

	uint32_t network = host_addr & host_mask;
	if (network == 0 || network == host_mask)
		return 0;
	uint32_t host = host_addr & ~host_mask;
	if (host == 0 || host == ~host_mask)
		return 0;
	return host_mask > classful_network(addr);
}

int check_valid_param(unsigned int mtu, uint32_t addr, uint32_t mask, uint32_t gateway)
{
	if (mtu < 576 || mtu > 1500)
		return -1;
	if (!unicast(addr))
		return -1;
	if (!valid_mask(mask))
		return -1;
	if (!valid_ip_mask_pair(addr, mask))
		return -1;
	if (gateway != 0 && !unicast(gateway))
		return -1;
	return 0;
}

} // extern "C"
