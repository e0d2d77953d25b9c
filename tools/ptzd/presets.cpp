// SPDX-License-Identifier: MIT
#include "presets.h"

#include "client.h"
#include "le.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ptzd {

namespace {

// Turns a preset table into a checksummed byte image and back, and keeps that image on disk. A
// save encodes the whole table in memory, writes and syncs a temporary beside the target, renames
// it over the target and then syncs the directory. A load reads the file into a buffer, and decode
// picks the decoder by the version field once the magic has matched. The decoders fill a scratch
// table that reaches the caller only when the outcome is ok or converted.
constexpr unsigned char kMagic[4] = {'P', 'T', 'Z', 'P'};
constexpr uint32_t kHeaderLen = 12;
constexpr uint32_t kViewLen = 8 + PTZD_PRESET_NAME_LEN;
constexpr uint32_t kViewsLen = kViews * kViewLen;
constexpr uint32_t kCrcOffset = kHeaderLen + kViewsLen;
// 12 + 33 * 40 = 1332, and 4 bytes of CRC make 1336. A change of the name length or of the number
// of views alone stops the build here instead of silently changing the format.
static_assert(kCrcOffset + 4 == kPresetFileLen, "preset file layout");
// Version 1: 12 slots of 4 bytes per axis.
constexpr uint32_t kV1SlotsLen = PTZD_AXES * PTZD_PRESETS * 4;
constexpr uint32_t kV1CrcOffset = kHeaderLen + kV1SlotsLen;
static_assert(kV1CrcOffset + 4 == kPresetFileV1Len, "version 1 layout");
constexpr uint8_t kAllAxes = PTZD_AXES_PAN | PTZD_AXES_TILT;

// Being constexpr, it can be checked by the static_assert below at compile time. Each byte is
// taken low bit first; 0u - (crc & 1) is all ones when the low bit is set, else 0, so the
// polynomial is applied without a branch.
constexpr uint32_t crc32_bitwise(const unsigned char *p, uint32_t n)
{
	uint32_t crc = 0xFFFFFFFFu;
	for (uint32_t i = 0; i < n; i++) {
		crc ^= p[i];
		for (int bit = 0; bit < 8; bit++)
			crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
	}
	return ~crc;
}

constexpr unsigned char kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc32_bitwise(kCheckInput, 9) == 0xCBF43926u, "CRC-32 check value");

void encode(const PresetTable &t, unsigned char out[kPresetFileLen])
{
	// Reserved bytes, positions of axes not held and name tails are not written below; they are
	// zero in the file because of this.
	std::memset(out, 0, kPresetFileLen);
	std::memcpy(out, kMagic, sizeof(kMagic));
	put_le16(out + 4, 2);
	out[6] = PTZD_AXES;
	out[7] = kViews;
	put_le32(out + 8, kViewsLen);
	unsigned char *p = out + kHeaderLen;
	for (const PresetView &v : t.view) {
		p[0] = v.axes & kAllAxes;
		for (int a = 0; a < PTZD_AXES; a++)
			if (v.axes & (1 << a))
				put_le16(p + 2 + 2 * a, uint16_t(v.position[a]));
		// Copies at most 31 bytes, so the field's last byte stays zero.
		std::memcpy(p + 8, v.name, strnlen(v.name, PTZD_PRESET_NAME_LEN - 1));
		p += kViewLen;
	}
	put_le32(out + kCrcOffset, crc32_bitwise(out, kCrcOffset));
}

PresetLoad decode_v2(const unsigned char *in, uint32_t len, PresetTable *t)
{
	// Reading bytes 6 to 11 relies on decode having checked for a whole header. The shape is
	// tested before the CRC, so another layout is foreign whatever its checksum.
	if (in[6] != PTZD_AXES || in[7] != kViews || get_le32(in + 8) != kViewsLen)
		return PresetLoad::foreign;
	// The length test comes first and keeps the CRC read inside the bytes that were loaded.
	if (len != kPresetFileLen || get_le32(in + kCrcOffset) != crc32_bitwise(in, kCrcOffset))
		return PresetLoad::torn;
	const unsigned char *p = in + kHeaderLen;
	for (PresetView &v : t->view) {
		v.axes = p[0] & kAllAxes;
		for (int a = 0; a < PTZD_AXES; a++)
			v.position[a] = v.axes & (1 << a) ? int16_t(get_le16(p + 2 + 2 * a)) : 0;
		std::memcpy(v.name, p + 8, PTZD_PRESET_NAME_LEN);
		v.name[PTZD_PRESET_NAME_LEN - 1] = 0;
		// A name no save would have taken is not handed on; the view is.
		if (!ptzc_name_valid(v.name, PTZD_PRESET_NAME_LEN))
			std::memset(v.name, 0, sizeof(v.name));
		p += kViewLen;
	}
	return PresetLoad::ok;
}

// Axis by axis, 12 slots each: slot n of an axis becomes that axis of view n.
PresetLoad decode_v1(const unsigned char *in, uint32_t len, PresetTable *t)
{
	if (in[6] != PTZD_AXES || in[7] != PTZD_PRESETS || get_le32(in + 8) != kV1SlotsLen)
		return PresetLoad::foreign;
	if (len != kPresetFileV1Len ||
	    get_le32(in + kV1CrcOffset) != crc32_bitwise(in, kV1CrcOffset))
		return PresetLoad::torn;
	const unsigned char *p = in + kHeaderLen;
	// p also steps over unset slots: tilt slot 3 is at 12 + 48 + 12 = 72.
	for (int a = 0; a < PTZD_AXES; a++)
		for (int n = 0; n < PTZD_PRESETS; n++, p += 4)
			if (p[0] & 1) {
				// Adds to what the pan pass left, so the table must come in zeroed.
				t->view[n].axes |= uint8_t(1 << a);
				t->view[n].position[a] = int16_t(get_le16(p + 2));
			}
	return PresetLoad::converted;
}

PresetLoad decode(const unsigned char *in, uint32_t len, PresetTable *t)
{
	// A header that is present but names another format is foreign; one
	// cut off before it could say so is torn.
	if (len < sizeof(kMagic))
		return PresetLoad::torn;
	if (std::memcmp(in, kMagic, sizeof(kMagic)))
		return PresetLoad::foreign;
	if (len < kHeaderLen)
		return PresetLoad::torn;
	switch (get_le16(in + 4)) {
	case 1:
		return decode_v1(in, len, t);
	case 2:
		return decode_v2(in, len, t);
	default:
		return PresetLoad::foreign;
	}
}

int write_all(int fd, const unsigned char *p, size_t n)
{
	while (n > 0) {
		ssize_t w = write(fd, p, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0)
			return -errno;
		// A short write is no error; the loop goes on with the rest.
		p += w;
		n -= size_t(w);
	}
	return 0;
}

// The rename is durable only once the directory holding it is on disk.
int sync_directory_of(const char *path)
{
	char dir[PATH_MAX];
	// "presets" syncs ".", "/presets" syncs "/", and "/a/b/presets" syncs "/a/b".
	const char *slash = std::strrchr(path, '/');
	if (!slash)
		std::strcpy(dir, ".");
	else if (slash == path)
		std::strcpy(dir, "/");
	else
		std::snprintf(dir, sizeof(dir), "%.*s", int(slash - path), path);
	int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	int rc = preset_fsync(fd) < 0 ? -errno : 0;
	close(fd);
	return rc;
}

} // namespace

int (*preset_fsync)(int fd) = fsync;

uint32_t preset_crc32(const unsigned char *data, uint32_t len)
{
	return crc32_bitwise(data, len);
}

PresetLoad load_presets(const char *path, PresetTable *table, int *error)
{
	*table = PresetTable{};
	*error = 0;
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		*error = errno;
		return errno == ENOENT ? PresetLoad::missing : PresetLoad::unreadable;
	}
	// One byte more than a whole file, to see a file that is too long.
	unsigned char buf[kPresetFileLen + 1];
	uint32_t len = 0;
	while (len < sizeof(buf)) {
		ssize_t n = read(fd, buf + len, sizeof(buf) - len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			*error = errno;
			close(fd);
			return PresetLoad::unreadable;
		}
		if (n == 0)
			break;
		len += uint32_t(n);
	}
	close(fd);
	// Zeroed, since decode_v1 only sets bits and the positions of used slots.
	PresetTable read_table{};
	PresetLoad outcome = decode(buf, len, &read_table);
	if (outcome == PresetLoad::ok || outcome == PresetLoad::converted)
		*table = read_table;
	return outcome;
}

int save_presets(const char *path, const PresetTable &table)
{
	char tmp[PATH_MAX];
	// A result equal to the size is already a cut, as the terminating zero needs a byte too.
	if (std::snprintf(tmp, sizeof(tmp), "%s.tmp", path) >= int(sizeof(tmp)))
		return -ENAMETOOLONG;
	unsigned char buf[kPresetFileLen];
	encode(table, buf);
	int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return -errno;
	int rc = write_all(fd, buf, sizeof(buf));
	// The data must be on disk before the rename, or a crash could leave the new name on an
	// incomplete file.
	if (rc == 0 && preset_fsync(fd) < 0)
		rc = -errno;
	if (close(fd) < 0 && rc == 0)
		rc = -errno;
	if (rc == 0 && rename(tmp, path) < 0)
		rc = -errno;
	// rc already holds the error, so unlink may change errno freely.
	if (rc < 0) {
		unlink(tmp);
		return rc;
	}
	return sync_directory_of(path);
}

const char *preset_load_text(PresetLoad outcome)
{
	switch (outcome) {
	case PresetLoad::ok:
		return "presets read";
	case PresetLoad::converted:
		return "presets read from a version 1 file (version 2 from the next save on)";
	case PresetLoad::missing:
		return "no preset file yet";
	case PresetLoad::foreign:
		return "not a preset file of a version this ptzd reads";
	case PresetLoad::torn:
		return "preset file is cut short or damaged";
	case PresetLoad::unreadable:
		return "preset file cannot be read";
	}
	return "";
}

} // namespace ptzd
