// Reverse index of the GB2312 tables, generated with them in
// gb2312_tables.cpp: Unicode value to code in constant time instead of a
// scan of gUCS2Table. For a value u in block b = u / 32, bit u % 32 of
// present[b] tells whether u is in the set, and its code is
// code_by_unicode[rank[b] + the number of set bits below that bit].
#pragma once

#include <cstdint>

namespace gb2312_index {

constexpr int kCount = 7445;
constexpr int kBlocks = 0x10000 / 32;

extern const uint32_t present[kBlocks];
extern const uint16_t rank[kBlocks];
// Lead byte << 8 | trail byte, in ascending order of the Unicode values.
extern const uint16_t code_by_unicode[kCount];

} // namespace gb2312_index
