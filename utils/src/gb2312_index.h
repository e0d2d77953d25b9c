// Reverse index of the GB2312 tables (generated with them in
// gb2312_tables.cpp): Unicode value to code in a binary search within the
// values' block of 256 instead of a scan of gUCS2Table.
#pragma once

#include <cstdint>

namespace gb2312_index {

constexpr int kCount = 7445;
constexpr int kBlocks = 256;

// Every value of gUCS2Table in ascending order.
extern const uint16_t unicode_sorted[kCount];
// The code of unicode_sorted[i]: lead byte << 8 | trail byte.
extern const uint16_t code_sorted[kCount];
// Values whose upper byte is b lie at [block_start[b], block_start[b + 1]).
extern const uint16_t block_start[kBlocks + 1];

} // namespace gb2312_index
