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
// Random case of the question's letters: bit i (of byte i / 8, lowest bit
// first) gives the case of QNAME byte i, for the first 128 bytes, which
// hold every letter of a name the manager keeps (at most 127 characters).
constexpr size_t kCaseMaskBytes = 16;

// Encodes the question (QNAME, QTYPE A, QCLASS IN) of a query for name into
// out; returns its length, or 0 when the name is refused. With a case mask,
// each ASCII letter of QNAME takes the case its bit gives: set for upper.
size_t encode_question(const char *name, const uint8_t *case_mask,
		       unsigned char (&out)[kMaxQuestion]);
// As send_dns_query_packet, the name's letters cased by case_mask (or as
// given when NULL); stores the ID the datagram carried.
int send_query(const char *name, const uint8_t *case_mask, uint32_t server, int sock, uint16_t *id);
// As dns_query_async, with send_query's case mask and ID.
int open_and_send_query(const char *name, const uint8_t *case_mask, uint32_t server, int *sock,
			uint16_t *id);
// The answer walk over the first length bytes of response.
int walk_answers(const unsigned char *response, size_t length, int question_len, uint32_t *addrs,
		 int max);
// Fills out with unpredictable bytes (getrandom, drawn in batches); false
// when no source of them works. Any thread.
bool random_bytes(void *out, size_t count);

} // namespace utils::dns
