/* SPDX-License-Identifier: MIT */
// Reverse index of the GB2312 tables, generated with them in
// gb2312_tables.cpp: Unicode value to code in constant time instead of a
// scan of gUCS2Table. A value u lies in block
//   b = page_slot[u / 256] * 8 + (u / 32) % 8;
// bit u % 32 of present[b] tells whether u is in the set, and its code is
// code_by_unicode[rank[b] + the number of set bits below that bit]. Pages
// without any value share slot 0, whose bitmaps are empty.
#pragma once

#include <cstdint>

namespace gb2312_index {

constexpr int kCount = 7445;

extern const uint8_t page_slot[256];
extern const uint32_t present[];
extern const uint16_t rank[];
// Lead byte << 8 | trail byte, in ascending order of the Unicode values.
extern const uint16_t code_by_unicode[kCount];

} // namespace gb2312_index
