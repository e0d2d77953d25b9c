/* SPDX-License-Identifier: MIT */
// What the DNS query manager takes from the codec beyond its exported calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace utils::dns {

constexpr uint16_t kDnsPort = 53;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxUsedName = 254;
// QNAME (used part + 2) plus QTYPE and QCLASS.
constexpr size_t kMaxQuestion = kMaxUsedName + 6;

// Encodes the question (QNAME, QTYPE A, QCLASS IN) of a query for name into
// out; returns its length, or 0 when the name is refused.
size_t encode_question(const char *name, unsigned char (&out)[kMaxQuestion]);
// As send_dns_query_packet; stores the ID the datagram carried.
int send_query(const char *name, uint32_t server, int sock, uint16_t *id);
// As dns_query_async; stores the ID the datagram carried.
int open_and_send_query(const char *name, uint32_t server, int *sock, uint16_t *id);
// The answer walk over the first length bytes of response.
int walk_answers(const unsigned char *response, size_t length, int question_len, uint32_t *addrs,
		 int max);

} // namespace utils::dns
