// SPDX-License-Identifier: MIT
// The preset table and its file. The file is replaced whole (a temporary
// beside it, fsync, rename, fsync of the directory), so a crash leaves
// either the old table or the new one. Layout, little-endian:
//    0  4  magic "PTZP"
//    4  2  version 2
//    6  1  axes (2)
//    7  1  views (33: the presets, then home)
//    8  4  length of the views (1320)
//   12 40  per view: u8 axes held (bit 0 pan, bit 1 tilt), u8 reserved,
//          s16 pan, s16 tilt, u16 reserved, char name[32] (zero-filled)
// 1332  4  CRC-32 (reflected, as zlib) of bytes 0 to 1331
// A file of version 1 (12 presets per axis: u8 flags, bit 0 set; u8
// reserved; s16 position; CRC at byte 108 of 112) is read as the first 12
// views, without names; the next save writes version 2.
#pragma once

#include "ptzd.h"

#include <cstdint>

namespace ptzd {

// The views of the table: the presets, then home.
constexpr int kViews = PTZD_V2_PRESETS + 1;
constexpr int kHomeView = PTZD_V2_PRESETS;

// The view of a preset number of the protocol (PTZD_PRESET_HOME: home).
inline int view_of(uint8_t preset)
{
	return preset == PTZD_PRESET_HOME ? kHomeView : preset;
}

struct PresetView {
	uint8_t axes; // PTZD_AXES_ bits of the positions held
	int16_t position[PTZD_AXES];
	char name[PTZD_PRESET_NAME_LEN]; // zero-filled
};

struct PresetTable {
	PresetView view[kViews];
};

enum class PresetLoad {
	ok,
	converted,  // a version 1 file, read as the first views
	missing,    // no file: a first start
	foreign,    // not a preset file of a version this ptzd reads
	torn,       // cut short or damaged (length or CRC wrong)
	unreadable, // the file exists but could not be read (error set)
};

constexpr uint32_t kPresetFileLen = 1336;
constexpr uint32_t kPresetFileV1Len = 112;

// Fills table from the file at path. For every outcome but ok and
// converted the table is left empty; *error is the errno of a failed open
// or read, else 0.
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
