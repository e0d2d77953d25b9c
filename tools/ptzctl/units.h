// SPDX-License-Identifier: MIT
// Numbers as ptzctl reads and writes them, in integers alone (the board
// has no floating-point unit): degrees with up to two decimals as
// hundredths, durations as milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>

// "10.5" -> 1050, "-3" -> -300, "0.05" -> 5: an optional '-', digits, and
// at most two decimals after a '.'; the hundredths from lo to hi.
bool parse_hundredths(const char *text, int64_t lo, int64_t hi, int64_t *out);
// "2s", "1.5s", "500ms", "2" (seconds): milliseconds from 0 to hi.
bool parse_duration_ms(const char *text, uint64_t hi, uint64_t *out);
// 1050 -> "10.50", -5 -> "-0.05"; into out (at least 16 bytes).
const char *format_hundredths(int64_t value, char *out, size_t size);
