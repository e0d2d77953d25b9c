// SPDX-License-Identifier: MIT
#include <utils/validate.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>

namespace {

// Dotted text to a sin_addr value, so that the cases read as addresses.
uint32_t ip(const char *dotted)
{
	// Zeroed because the check below does not end the function: text that fails to parse marks the
	// test as failed and yields 0.0.0.0. A fatal assertion cannot be used in a function that
	// returns a value.
	struct in_addr address = {};
	EXPECT_EQ(inet_pton(AF_INET, dotted, &address), 1) << dotted;
	return address.s_addr;
}

struct AddressCase {
	const char *addr;
	int network_id;
	// 0 for first octets 0, 127 and 240 upwards. Multicast addresses count as valid, so code that
	// wants a host address must check more than this.
	int valid;
	int multicast;
};

class AddressRules : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressRules, ClassValidityAndMulticast)
{
	const AddressCase &c = GetParam();
	uint32_t addr = ip(c.addr);
	EXPECT_EQ(ip_network_id(addr), c.network_id) << c.addr;
	EXPECT_EQ(valid_ip_addr(addr), c.valid) << c.addr;
	EXPECT_EQ(is_multi_ip(addr), c.multicast) << c.addr;
}

// The first octet decides everything; a last octet that would decide it
// differently shows a byte-order slip.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Addresses, AddressRules, ::testing::Values(
	AddressCase{"0.0.0.0", 'A', 0, 0},
	AddressCase{"0.1.2.3", 'A', 0, 0},
	AddressCase{"1.0.0.0", 'A', 1, 0},
	AddressCase{"10.0.0.1", 'A', 1, 0},
	AddressCase{"10.0.0.240", 'A', 1, 0},
	AddressCase{"126.255.255.255", 'A', 1, 0},
	AddressCase{"127.0.0.1", 'A', 0, 0},
	AddressCase{"128.0.0.0", 'B', 1, 0},
	AddressCase{"172.16.0.1", 'B', 1, 0},
	AddressCase{"191.255.255.255", 'B', 1, 0},
	AddressCase{"192.0.0.0", 'C', 1, 0},
	AddressCase{"192.168.1.1", 'C', 1, 0},
	AddressCase{"223.255.255.255", 'C', 1, 0},
	AddressCase{"224.0.0.1", 'D', 1, 1},
	AddressCase{"239.255.255.255", 'D', 1, 1},
	AddressCase{"240.0.0.1", 'E', 0, 0},
	AddressCase{"250.1.1.1", 'E', 0, 0},
	AddressCase{"255.255.255.255", 'E', 0, 0}));
// clang-format on

struct MaskCase {
	const char *mask;
	int valid;
};

class MaskRule : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskRule, OneRunOfOnesFromTheTop)
{
	EXPECT_EQ(valid_mask(ip(GetParam().mask)), GetParam().valid) << GetParam().mask;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Masks, MaskRule, ::testing::Values(
	MaskCase{"255.255.255.0", 1},
	MaskCase{"255.255.255.255", 1},
	MaskCase{"255.255.255.254", 1},
	MaskCase{"255.255.0.0", 1},
	MaskCase{"128.0.0.0", 1},
	MaskCase{"0.0.0.0", 0},
	MaskCase{"255.0.255.0", 0},
	MaskCase{"255.255.255.253", 0},
	MaskCase{"127.255.255.255", 0},
	MaskCase{"0.255.255.255", 0},   // 255.255.255.0 in the wrong byte order
	MaskCase{"0.0.0.255", 0}));
// clang-format on

struct PairCase {
	const char *addr;
	const char *mask;
	// 1 needs a host part and a network part that are each neither all zeros nor all ones, besides
	// an address that can belong to a host.
	int valid;
};

class PairRule : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairRule, HostAddressInItsNetwork)
{
	const PairCase &c = GetParam();
	EXPECT_EQ(valid_ip_mask_pair(ip(c.addr), ip(c.mask)), c.valid) << c.addr << "/" << c.mask;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pairs, PairRule, ::testing::Values(
	PairCase{"192.168.1.10", "255.255.255.0", 1},
	PairCase{"192.168.1.0", "255.255.255.0", 0},    // network address
	PairCase{"192.168.1.255", "255.255.255.0", 0},  // broadcast address
	PairCase{"192.168.1.10", "192.0.0.0", 0},       // network part all ones
	PairCase{"192.168.1.10", "255.255.255.255", 0}, // no host part
	PairCase{"192.168.1.10", "128.255.0.0", 0},     // below the class C network
	PairCase{"192.168.1.10", "255.255.0.0", 1},     // supernet
	PairCase{"10.1.2.3", "255.0.0.0", 1},
	PairCase{"10.0.0.0", "255.0.0.0", 0},
	PairCase{"10.255.255.255", "255.0.0.0", 0},
	PairCase{"10.1.2.3", "255.0.255.0", 1},         // not contiguous, still a pair
	// Refused only because every masked bit of the address is set, or none is.
	PairCase{"10.1.2.3", "10.1.0.0", 0},
	PairCase{"10.1.2.3", "240.240.0.0", 0},
	PairCase{"172.16.5.4", "255.255.0.0", 1},
	PairCase{"172.16.255.255", "255.255.0.0", 0},
	PairCase{"192.168.1.10", "0.0.0.0", 0},
	PairCase{"127.0.0.1", "255.0.0.0", 0},
	PairCase{"0.1.2.3", "255.0.0.0", 0},
	PairCase{"224.0.0.5", "255.255.255.0", 0},
	PairCase{"192.168.1.2", "255.255.255.252", 1},
	PairCase{"192.168.1.3", "255.255.255.252", 0}));
// clang-format on

struct ParamCase {
	// Accepted from 576 to 1500, both ends included; the cases at 575 and 1501 fix the limits.
	unsigned mtu;
	const char *addr;
	const char *mask;
	const char *gateway;
	// 0 for accepted and -1 for refused, the reverse of the other checks here, where 1 means
	// valid.
	int result;
};

class StaticSettings : public ::testing::TestWithParam<ParamCase> {};

// Each refused case breaks a single rule and keeps the other settings good, so a failure points to
// the check that is missing.
TEST_P(StaticSettings, WholeConfiguration)
{
	const ParamCase &c = GetParam();
	EXPECT_EQ(check_valid_param(c.mtu, ip(c.addr), ip(c.mask), ip(c.gateway)), c.result)
		<< c.mtu << " " << c.addr << "/" << c.mask << " via " << c.gateway;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Settings, StaticSettings, ::testing::Values(
	ParamCase{1500, "192.168.1.10", "255.255.255.0", "0.0.0.0", 0},
	ParamCase{576, "192.168.1.10", "255.255.255.0", "192.168.1.1", 0},
	ParamCase{575, "192.168.1.10", "255.255.255.0", "0.0.0.0", -1},
	ParamCase{1501, "192.168.1.10", "255.255.255.0", "0.0.0.0", -1},
	ParamCase{0, "192.168.1.10", "255.255.255.0", "0.0.0.0", -1},
	ParamCase{1500, "127.0.0.1", "255.0.0.0", "0.0.0.0", -1},
	ParamCase{1500, "224.0.0.5", "255.255.255.0", "0.0.0.0", -1},
	ParamCase{1500, "10.1.2.3", "255.0.255.0", "0.0.0.0", -1},   // pair alone would pass
	ParamCase{1500, "192.168.1.0", "255.255.255.0", "0.0.0.0", -1},
	ParamCase{1500, "192.168.1.10", "255.255.255.0", "224.0.0.1", -1},
	ParamCase{1500, "192.168.1.10", "255.255.255.0", "127.0.0.1", -1},
	ParamCase{1500, "192.168.1.10", "255.255.255.0", "240.0.0.1", -1},
	ParamCase{1500, "192.168.1.10", "255.255.255.0", "10.0.0.1", 0})); // off-net gateway
// clang-format on

struct DomainCase {
	std::string name;
	int valid;
};

// Made of a plain letter, so that only the length can decide whether a name is accepted.
std::string label(size_t length)
{
	return std::string(length, 'x');
}

class DomainRule : public ::testing::TestWithParam<DomainCase> {};

// Two limits apply: 63 characters for a label and 254 for the whole name, dots included. Three
// labels of 63, one of 62 and three dots make 189 + 62 + 3 = 254, and one more character is
// refused.
TEST_P(DomainRule, Name)
{
	// The quotes in the message make leading and trailing white space visible, which is all that
	// sets some refused names apart.
	EXPECT_EQ(valid_domain(GetParam().name.c_str()), GetParam().valid)
		<< '"' << GetParam().name << '"';
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Names, DomainRule, ::testing::Values(
	DomainCase{"a", 1},
	DomainCase{"a-b.c_d", 1},
	DomainCase{"1.2.3.4", 1},
	DomainCase{"-a-._b_", 1},
	DomainCase{"Camera-01.Example.NET", 1},
	DomainCase{label(63) + ".b", 1},
	DomainCase{label(63) + "." + label(63) + "." + label(63) + "." + label(62), 1}, // 254
	DomainCase{"", 0},
	DomainCase{".a", 0},
	DomainCase{"a..b", 0},
	DomainCase{"a.", 0},
	DomainCase{".", 0},
	DomainCase{label(64) + ".b", 0},
	DomainCase{"b." + label(64), 0},
	DomainCase{label(63) + "." + label(63) + "." + label(63) + "." + label(63), 0}, // 255
	DomainCase{label(256), 0},
	DomainCase{"a b", 0},
	DomainCase{"a*b", 0},
	DomainCase{"a/b", 0},
	DomainCase{" a", 0},
	// Trailing white space would end up inside a DNS label.
	DomainCase{"a ", 0},
	DomainCase{"host.example\n", 0},
	DomainCase{"a. ", 0},
	DomainCase{"caf\xc3\xa9", 0}));
// clang-format on

TEST(DomainRule, NullIsRefused)
{
	// Null gets the same answer as an empty name, so a caller needs no check of its own before the
	// call.
	EXPECT_EQ(valid_domain(nullptr), 0);
}

} // namespace
