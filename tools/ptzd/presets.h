// SPDX-License-Identifier: MIT
// The preset table and its file. The file is replaced whole (a temporary
// beside it, fsync, rename, fsync of the directory), so a crash leaves
// either the old table or the new one. Layout, little-endian:
//    0  4  magic "PTZP"
//    4  2  version 1
//    6  1  axes (2)
//    7  1  presets per axis (12)
//    8  4  length of the slots (96)
//   12 96  slots, axis by axis: u8 flags (bit 0: set), u8 reserved, s16 position
//  108  4  CRC-32 (reflected, as zlib) of bytes 0 to 107
#pragma once

#include "ptzd.h"

#include <cstdint>

namespace ptzd {

struct PresetSlot {
	bool set;
	int16_t position;
};

struct PresetTable {
	PresetSlot slot[PTZD_AXES][PTZD_PRESETS];
};

enum class PresetLoad {
	ok,
	missing,    // no file: a first start
	foreign,    // not a preset file of this version
	torn,       // cut short or damaged (length or CRC wrong)
	unreadable, // the file exists but could not be read (error set)
};

constexpr uint32_t kPresetFileLen = 112;

// Fills table from the file at path. For every outcome but ok the table is
// left empty; *error is the errno of a failed open or read, else 0.
PresetLoad load_presets(const char *path, PresetTable *table, int *error);
// Replaces the file at path with table: 0, or -errno. When only the last
// step (the directory's fsync) fails, the file already holds the new table.
int save_presets(const char *path, const PresetTable &table);
// One line for the log: "no preset file", "not a preset file", ...
const char *preset_load_text(PresetLoad outcome);

// The call that puts the temporary file and then the directory on disk:
// fsync, unless a test puts a failing one here.
extern int (*preset_fsync)(int fd);

// CRC-32 as zlib computes it (check value 0xCBF43926 for "123456789").
uint32_t preset_crc32(const unsigned char *data, uint32_t len);

} // namespace ptzd
