// SPDX-License-Identifier: MIT
// Name, address and static-setting checks on arbitrary input. The name is
// copied into a buffer of exactly its size so that any read past its
// terminator trips ASan; every answer is compared with the rules restated
// independently here.
#include <utils/validate.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool allowed(unsigned char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	       c == '_' || c == '-';
}

// Labels of 1 to 63 allowed characters joined by single dots, 254 at most.
bool acceptable_name(const char *name)
{
	size_t length = strlen(name);
	if (length == 0 || length > 254)
		return false;
	const char *label = name;
	for (;;) {
		const char *dot = strchr(label, '.');
		size_t size = dot ? static_cast<size_t>(dot - label) : strlen(label);
		if (size == 0 || size > 63)
			return false;
		for (size_t i = 0; i < size; i++)
			if (!allowed(static_cast<unsigned char>(label[i])))
				return false;
		if (!dot)
			return true;
		label = dot + 1;
	}
}

bool contiguous(uint32_t mask)
{
	uint32_t m = ntohl(mask);
	return m != 0 && (m | (m - 1)) == 0xFFFFFFFFu;
}

bool unicast(uint32_t addr)
{
	unsigned octet = ntohl(addr) >> 24;
	return octet != 0 && octet != 127 && octet < 224;
}

uint32_t word(const uint8_t *data)
{
	uint32_t value;
	memcpy(&value, data, sizeof(value));
	return value;
}

void check_numbers(const uint8_t *data, size_t size)
{
	if (size < 16)
		return;
	unsigned mtu = word(data) % 2048;
	uint32_t addr = word(data + 4), mask = word(data + 8), gateway = word(data + 12);

	int id = ip_network_id(addr);
	if (id < 'A' || id > 'E')
		abort();
	if (valid_mask(mask) != (contiguous(mask) ? 1 : 0))
		abort();
	int pair = valid_ip_mask_pair(addr, mask);
	if (pair != 0 && pair != 1)
		abort();
	if (pair) {
		uint32_t host = ntohl(addr) & ~ntohl(mask);
		if (!unicast(addr) || host == 0 || host == ~ntohl(mask))
			abort();
	}
	int param = check_valid_param(mtu, addr, mask, gateway);
	bool expected = mtu >= 576 && mtu <= 1500 && contiguous(mask) && pair &&
			(gateway == 0 || unicast(gateway));
	if (param != (expected ? 0 : -1))
		abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *name = static_cast<char *>(malloc(size + 1));
	if (!name)
		return 0;
	memcpy(name, data, size);
	name[size] = '\0';
	if (valid_domain(name) != (acceptable_name(name) ? 1 : 0))
		abort();
	free(name);

	check_numbers(data, size);
	return 0;
}
