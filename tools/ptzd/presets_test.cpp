// SPDX-License-Identifier: MIT
#include "presets.h"

#include "le.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using ptzd::PresetLoad;
using ptzd::PresetTable;

// Saves, damages and loads real files in a temporary directory that SetUp makes for each test and
// TearDown removes. A test gets its file from save_presets or, for version 1, from v1_file,
// changes bytes in memory and writes them back. Where the checksum would otherwise hide the field
// under test, fix_crc recomputes it. Refusals are loaded into a table filled by garbage(), so a
// table left untouched is noticed. The fsync test swaps the global ptzd::preset_fsync and has to
// put it back, since the other tests save through it too.
class PresetFile : public testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
		// a pointer to a literal.
		char tmpl[] = "/tmp/ptzd_presets_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		path_ = dir_ + "/presets";
	}
	void TearDown() override
	{
		unlink(path_.c_str());
		// Usually there is no temporary left and this fails, which is ignored. Both files must go
		// first because rmdir removes only an empty directory.
		unlink((path_ + ".tmp").c_str());
		rmdir(dir_.c_str());
	}

	static PresetTable sample()
	{
		PresetTable t{};
		// The four views cover pan alone, both axes with a negative position, tilt alone without a
		// name, and home with the longest name that fits. The name of view 5 holds a two-byte and
		// a three-byte UTF-8 character.
		t.view[0] = view(PTZD_AXES_PAN, 500, 0, "door");
		t.view[5] = view(PTZD_AXES_PAN | PTZD_AXES_TILT, -113, 267,
				 "\xc3\xa9tage \xe2\x82\xac");
		t.view[31] = view(PTZD_AXES_TILT, 0, 3, "");
		t.view[ptzd::kHomeView] = view(PTZD_AXES_PAN | PTZD_AXES_TILT, 512, 133,
					       "a name of thirty-one bytes, max");
		return t;
	}
	static ptzd::PresetView view(uint8_t axes, int16_t pan, int16_t tilt, const char *name)
	{
		ptzd::PresetView v{};
		v.axes = axes;
		// A position that is not held is kept as 0, which is also what loading gives, so a loaded
		// table can be compared with one built here.
		v.position[0] = axes & PTZD_AXES_PAN ? pan : 0;
		v.position[1] = axes & PTZD_AXES_TILT ? tilt : 0;
		std::snprintf(v.name, sizeof(v.name), "%s", name);
		return v;
	}
	// A table that is not empty, to see that a refused file clears it.
	static PresetTable garbage()
	{
		PresetTable t;
		for (ptzd::PresetView &v : t.view)
			v = view(PTZD_AXES_PAN | PTZD_AXES_TILT, 12345, -1, "junk");
		return t;
	}
	// Compares field by field, and names only up to their terminating zero; the number streamed
	// out tells which view differs.
	static void expect_same(const PresetTable &got, const PresetTable &want)
	{
		for (int n = 0; n < ptzd::kViews; n++) {
			EXPECT_EQ(got.view[n].axes, want.view[n].axes) << n;
			EXPECT_EQ(got.view[n].position[0], want.view[n].position[0]) << n;
			EXPECT_EQ(got.view[n].position[1], want.view[n].position[1]) << n;
			EXPECT_STREQ(got.view[n].name, want.view[n].name) << n;
		}
	}
	std::vector<unsigned char> read_file() const
	{
		std::vector<unsigned char> out;
		FILE *f = std::fopen(path_.c_str(), "rb");
		if (!f)
			return out;
		// An int, so that EOF stays distinct from a data byte 0xff.
		int c;
		while ((c = std::fgetc(f)) != EOF)
			out.push_back(static_cast<unsigned char>(c));
		std::fclose(f);
		return out;
	}
	void write_file(const std::vector<unsigned char> &bytes) const
	{
		// Opening with "wb" empties the file first, so a shorter damaged version leaves no tail of
		// the longer one before it.
		FILE *f = std::fopen(path_.c_str(), "wb");
		ASSERT_NE(f, nullptr);
		std::fwrite(bytes.data(), 1, bytes.size(), f);
		std::fclose(f);
	}
	static void expect_empty(const PresetTable &t) { expect_same(t, PresetTable{}); }

	std::string dir_, path_;
};

TEST_F(PresetFile, RoundTrip)
{
	ASSERT_EQ(ptzd::save_presets(path_.c_str(), sample()), 0);
	EXPECT_EQ(read_file().size(), ptzd::kPresetFileLen);
	EXPECT_NE(access((path_ + ".tmp").c_str(), F_OK), 0) << "temporary left behind";
	PresetTable got = garbage();
	// Starts at -1 to show that a load sets it to 0 itself.
	int error = -1;
	ASSERT_EQ(ptzd::load_presets(path_.c_str(), &got, &error), PresetLoad::ok);
	EXPECT_EQ(error, 0);
	expect_same(got, sample());
}

// A version 1 file (12 slots per axis) written byte by byte as ptzd 1 did.
std::vector<unsigned char> v1_file(const std::vector<std::pair<int, int16_t>> &x,
				   const std::vector<std::pair<int, int16_t>> &y)
{
	std::vector<unsigned char> f(ptzd::kPresetFileV1Len, 0);
	// Version 1 little-endian, 2 axes, 12 slots per axis, then the slots' length: 2 * 12 * 4 = 96.
	const unsigned char header[] = {'P', 'T', 'Z', 'P', 1, 0, 2, 12, 96, 0, 0, 0};
	std::copy(header, header + sizeof(header), f.begin());
	for (const auto &slot : x) {
		f[12 + 4 * slot.first] = 1;
		ptzd::put_le16(&f[14 + 4 * slot.first], uint16_t(slot.second));
	}
	// The second axis starts after the 12 slots of the first, at 12 + 48 = 60. Its slot 3 has the
	// flag at 72 and the position at 74.
	for (const auto &slot : y) {
		f[60 + 4 * slot.first] = 1;
		ptzd::put_le16(&f[62 + 4 * slot.first], uint16_t(slot.second));
	}
	ptzd::put_le32(&f[108], ptzd::preset_crc32(f.data(), 108));
	return f;
}

// Nothing of a version 1 file is lost: each axis's slot n becomes that
// axis of view n; a save then writes version 2 with the same positions.
TEST_F(PresetFile, AVersion1FileIsConverted)
{
	// Slot 3 is used on both axes and must merge into one view. Slot 7 of the second axis holds
	// position 0, so it differs from an unused slot only by its flag.
	write_file(v1_file({{0, 500}, {3, 322}, {11, -113}}, {{3, 267}, {7, 0}}));
	PresetTable got = garbage();
	int error = -1;
	ASSERT_EQ(ptzd::load_presets(path_.c_str(), &got, &error), PresetLoad::converted);
	EXPECT_EQ(error, 0);
	PresetTable want{};
	want.view[0] = view(PTZD_AXES_PAN, 500, 0, "");
	want.view[3] = view(PTZD_AXES_PAN | PTZD_AXES_TILT, 322, 267, "");
	want.view[7] = view(PTZD_AXES_TILT, 0, 0, "");
	want.view[11] = view(PTZD_AXES_PAN, -113, 0, "");
	expect_same(got, want);
	ASSERT_EQ(ptzd::save_presets(path_.c_str(), got), 0);
	EXPECT_EQ(read_file().size(), ptzd::kPresetFileLen);
	PresetTable again = garbage();
	// The outcome ok instead of converted shows that the save wrote version 2.
	ASSERT_EQ(ptzd::load_presets(path_.c_str(), &again, &error), PresetLoad::ok);
	expect_same(again, want);
}

// A damaged version 1 file is refused like a damaged version 2 one.
TEST_F(PresetFile, ADamagedVersion1FileIsRefused)
{
	const std::vector<unsigned char> good = v1_file({{0, 500}}, {});
	const struct {
		const char *what;
		size_t at; // a byte flipped, or the length cut to it
		bool cut;
		PresetLoad outcome;
	} cases[] = {
		{"a position changed", 14, false, PresetLoad::torn},
		{"cut", 100, true, PresetLoad::torn},
		{"16 presets", 7, false, PresetLoad::foreign},
	};
	for (const auto &c : cases) {
		std::vector<unsigned char> f = good;
		if (c.cut)
			f.resize(c.at);
		else
			f[c.at] ^= 0x10;
		// The CRC is not recomputed here. The changed position is therefore torn, while a wrong
		// slot count is foreign, since decode_v1 looks at it before the CRC.
		write_file(f);
		PresetTable got = garbage();
		int error = -1;
		EXPECT_EQ(ptzd::load_presets(path_.c_str(), &got, &error), c.outcome) << c.what;
		expect_empty(got);
	}
}

// A first start finds no file; a path that cannot be read is no table either.
TEST_F(PresetFile, NoFileStartsEmpty)
{
	// Opening a directory read-only works and the read then fails with EISDIR, so the second case
	// reaches the error path of the read loop, not that of open.
	const struct {
		std::string path;
		PresetLoad outcome;
		int error;
	} cases[] = {
		{path_, PresetLoad::missing, ENOENT},
		{dir_, PresetLoad::unreadable, EISDIR},
	};
	for (const auto &c : cases) {
		PresetTable got = garbage();
		int error = 0;
		EXPECT_EQ(ptzd::load_presets(c.path.c_str(), &got, &error), c.outcome) << c.path;
		EXPECT_EQ(error, c.error) << c.path;
		expect_empty(got);
	}
}

// Damage done to a good file, and what loading it must say.
struct Damage {
	const char *what;
	// A plain function pointer is enough because the lambdas in the table capture nothing.
	void (*apply)(std::vector<unsigned char> &file);
	PresetLoad outcome;
};

// Rewrites the CRC so that only the damaged field is wrong.
void fix_crc(std::vector<unsigned char> &f)
{
	// Needs a file of full length: the CRC is stored at 1332 to 1335.
	ptzd::put_le32(f.data() + 1332, ptzd::preset_crc32(f.data(), 1332));
}

// clang-format off
const Damage kDamage[] = {
	{"empty", [](std::vector<unsigned char> &f) { f.clear(); }, PresetLoad::torn},
	{"cut inside the magic", [](std::vector<unsigned char> &f) { f.resize(3); }, PresetLoad::torn},
	{"cut inside the header", [](std::vector<unsigned char> &f) { f.resize(8); }, PresetLoad::torn},
	{"cut inside the views", [](std::vector<unsigned char> &f) { f.resize(600); }, PresetLoad::torn},
	{"as long as version 1", [](std::vector<unsigned char> &f) { f.resize(112); }, PresetLoad::torn},
	{"CRC cut off", [](std::vector<unsigned char> &f) { f.resize(1335); }, PresetLoad::torn},
	{"one byte too many", [](std::vector<unsigned char> &f) { f.push_back(0); }, PresetLoad::torn},
	{"a position changed", [](std::vector<unsigned char> &f) { f[14] ^= 0x01; }, PresetLoad::torn},
	{"an axis bit cleared", [](std::vector<unsigned char> &f) { f[12] = 0; }, PresetLoad::torn},
	{"a name changed", [](std::vector<unsigned char> &f) { f[20] ^= 0x20; }, PresetLoad::torn},
	{"CRC changed", [](std::vector<unsigned char> &f) { f[1335] ^= 0x80; }, PresetLoad::torn},
	{"other magic", [](std::vector<unsigned char> &f) { f[0] = 'X'; }, PresetLoad::foreign},
	{"version 3", [](std::vector<unsigned char> &f) { f[4] = 3; fix_crc(f); }, PresetLoad::foreign},
	{"version 1 header", [](std::vector<unsigned char> &f) { f[4] = 1; fix_crc(f); }, PresetLoad::foreign},
	{"three axes", [](std::vector<unsigned char> &f) { f[6] = 3; fix_crc(f); }, PresetLoad::foreign},
	{"64 views", [](std::vector<unsigned char> &f) { f[7] = 64; fix_crc(f); }, PresetLoad::foreign},
	{"other view length", [](std::vector<unsigned char> &f) { f[8] = 64; fix_crc(f); }, PresetLoad::foreign},
	{"a text file",
	 [](std::vector<unsigned char> &f) {
		 const char text[] = "x=500\ny=100\n";
		 // Leaves out the literal's terminating zero, which a text file would not have.
		 f.assign(text, text + sizeof(text) - 1);
	 },
	 PresetLoad::foreign},
};
// clang-format on

TEST_F(PresetFile, DamagedFilesAreRefused)
{
	ASSERT_EQ(ptzd::save_presets(path_.c_str(), sample()), 0);
	const std::vector<unsigned char> good = read_file();
	for (const Damage &d : kDamage) {
		// Each case starts from a fresh copy, so damage does not add up from one to the next.
		std::vector<unsigned char> f = good;
		d.apply(f);
		write_file(f);
		PresetTable got = garbage();
		int error = -1;
		EXPECT_EQ(ptzd::load_presets(path_.c_str(), &got, &error), d.outcome) << d.what;
		// Refusing the content is not a system error, so no errno is reported.
		EXPECT_EQ(error, 0) << d.what;
		expect_empty(got);
	}
}

TEST_F(PresetFile, SaveReplacesADamagedFileAndAStaleTemporary)
{
	// Three bytes, less than the magic. The save does not read the file it replaces, so this must
	// not matter.
	write_file({'P', 'T', 'Z'});
	FILE *stale = std::fopen((path_ + ".tmp").c_str(), "wb");
	ASSERT_NE(stale, nullptr);
	std::fputs(
		"a temporary of a save that crashed, longer than a preset file would be.......\n"
		"................................................................................",
		stale);
	std::fclose(stale);
	ASSERT_EQ(ptzd::save_presets(path_.c_str(), sample()), 0);
	PresetTable got;
	int error;
	ASSERT_EQ(ptzd::load_presets(path_.c_str(), &got, &error), PresetLoad::ok);
	EXPECT_EQ(got.view[5].position[0], -113);
}

// Bits 0 and 1 of a view's first byte say which axes it holds; the others
// are reserved, and a name is cut at its field's last byte.
TEST_F(PresetFile, ReservedBitsAndAnUnendedName)
{
	// 0xfc sets only reserved bits and holds no axis; 0xfd adds bit 0 and holds pan alone.
	const struct {
		unsigned char axes;
		uint8_t held;
	} cases[] = {{0x00, 0}, {0x01, 1}, {0x02, 2}, {0x03, 3}, {0xfc, 0}, {0xfd, 1}};
	ASSERT_EQ(ptzd::save_presets(path_.c_str(), PresetTable{}), 0);
	const std::vector<unsigned char> empty = read_file();
	for (const auto &c : cases) {
		std::vector<unsigned char> f = empty;
		f[12] = c.axes; // view 0
		// Both positions are written whatever the axis bits say, so a 0 read back for an axis not
		// held comes from the decoder and not from the file.
		ptzd::put_le16(f.data() + 14, 77);
		ptzd::put_le16(f.data() + 16, 78);
		// Fills all 32 bytes of the name and leaves no terminating zero. The load puts one in the
		// last byte, so 31 letters remain.
		std::fill(f.begin() + 20, f.begin() + 52, 'n');
		fix_crc(f);
		write_file(f);
		PresetTable got = garbage();
		int error;
		ASSERT_EQ(ptzd::load_presets(path_.c_str(), &got, &error), PresetLoad::ok)
			<< int(c.axes);
		EXPECT_EQ(got.view[0].axes, c.held) << int(c.axes);
		EXPECT_EQ(got.view[0].position[0], c.held & 1 ? 77 : 0) << int(c.axes);
		EXPECT_EQ(got.view[0].position[1], c.held & 2 ? 78 : 0) << int(c.axes);
		EXPECT_EQ(std::string(got.view[0].name), std::string(31, 'n'));
	}
}

// A name that no save would take (edited into the file) is dropped; the
// positions stay.
TEST_F(PresetFile, ANameNoSaveWouldTakeIsDropped)
{
	ASSERT_EQ(ptzd::save_presets(path_.c_str(), sample()), 0);
	std::vector<unsigned char> f = read_file();
	// 12 bytes of header and 8 of the view come before its name; the 1 is the second letter.
	// Without the new CRC the file would be torn and the name never looked at.
	f[12 + 8 + 1] = 0x1b; // "d\x1bor": an escape in view 0's name
	fix_crc(f);
	write_file(f);
	PresetTable got;
	int error;
	ASSERT_EQ(ptzd::load_presets(path_.c_str(), &got, &error), PresetLoad::ok);
	EXPECT_STREQ(got.view[0].name, "");
	EXPECT_EQ(got.view[0].position[0], 500);
	EXPECT_STREQ(got.view[5].name, sample().view[5].name);
}

// The fsync seam: which call fails (1: the temporary's, 2: the directory's).
int failing_fsync_call;
int fsync_calls;
// Counts from 1 and fails just the chosen call, without syncing; the others go through to fsync.
// The caller resets fsync_calls before each save.
int fail_one_fsync(int fd)
{
	if (++fsync_calls == failing_fsync_call) {
		errno = EIO;
		return -1;
	}
	return fsync(fd);
}

// The file's fsync failing leaves the old file and no temporary; the
// directory's failing comes after the rename, so the new file is in place.
TEST_F(PresetFile, AFailedFsyncIsAStoreError)
{
	PresetTable before{};
	before.view[0] = view(PTZD_AXES_PAN, 1, 0, "");
	for (int call : {1, 2}) {
		SCOPED_TRACE(call);
		// Puts the old table back with the real fsync, so that both rounds start from the same
		// file.
		ASSERT_EQ(ptzd::save_presets(path_.c_str(), before), 0);
		failing_fsync_call = call;
		fsync_calls = 0;
		ptzd::preset_fsync = fail_one_fsync;
		int rc = ptzd::save_presets(path_.c_str(), sample());
		// Restored before any check, so a failing ASSERT cannot leave the failing call installed
		// for later tests.
		ptzd::preset_fsync = fsync;
		EXPECT_EQ(rc, -EIO);
		// With the first call failing, the save stops before the rename and never syncs the
		// directory, so the count is 1; otherwise it is 2.
		EXPECT_EQ(fsync_calls, call);
		EXPECT_NE(access((path_ + ".tmp").c_str(), F_OK), 0) << "temporary left behind";
		PresetTable got;
		int error;
		ASSERT_EQ(ptzd::load_presets(path_.c_str(), &got, &error), PresetLoad::ok);
		EXPECT_EQ(got.view[0].position[0], call == 1 ? 1 : 500);
	}
}

TEST_F(PresetFile, SaveIntoAMissingDirectoryFails)
{
	std::string path = dir_ + "/none/presets";
	// Creating the temporary already fails, as a save makes no directories.
	EXPECT_EQ(ptzd::save_presets(path.c_str(), sample()), -ENOENT);
	struct stat st;
	EXPECT_NE(stat(path.c_str(), &st), 0);
}

} // namespace
