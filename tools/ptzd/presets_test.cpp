// SPDX-License-Identifier: MIT
#include "presets.h"

#include "le.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using ptzd::PresetLoad;
using ptzd::PresetTable;

class PresetFile : public testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/ptzd_presets_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		path_ = dir_ + "/presets";
	}
	void TearDown() override
	{
		unlink(path_.c_str());
		unlink((path_ + ".tmp").c_str());
		rmdir(dir_.c_str());
	}

	static PresetTable sample()
	{
		PresetTable t{};
		t.slot[0][0] = {true, 500};
		t.slot[0][5] = {true, -113};
		t.slot[1][11] = {true, 267};
		t.slot[1][3] = {true, 0};
		return t;
	}
	// A table that is not empty, to see that a refused file clears it.
	static PresetTable garbage()
	{
		PresetTable t;
		for (auto &axis : t.slot)
			for (auto &s : axis)
				s = {true, 12345};
		return t;
	}
	std::vector<unsigned char> read_file() const
	{
		std::vector<unsigned char> out;
		FILE *f = std::fopen(path_.c_str(), "rb");
		if (!f)
			return out;
		int c;
		while ((c = std::fgetc(f)) != EOF)
			out.push_back(static_cast<unsigned char>(c));
		std::fclose(f);
		return out;
	}
	void write_file(const std::vector<unsigned char> &bytes) const
	{
		FILE *f = std::fopen(path_.c_str(), "wb");
		ASSERT_NE(f, nullptr);
		std::fwrite(bytes.data(), 1, bytes.size(), f);
		std::fclose(f);
	}
	static void expect_empty(const PresetTable &t)
	{
		for (const auto &axis : t.slot)
			for (const auto &s : axis) {
				EXPECT_FALSE(s.set);
				EXPECT_EQ(s.position, 0);
			}
	}

	std::string dir_, path_;
};

TEST_F(PresetFile, RoundTrip)
{
	ASSERT_EQ(ptzd::save_presets(path_.c_str(), sample()), 0);
	EXPECT_EQ(read_file().size(), ptzd::kPresetFileLen);
	EXPECT_NE(access((path_ + ".tmp").c_str(), F_OK), 0) << "temporary left behind";
	PresetTable got = garbage();
	int error = -1;
	ASSERT_EQ(ptzd::load_presets(path_.c_str(), &got, &error), PresetLoad::ok);
	EXPECT_EQ(error, 0);
	PresetTable want = sample();
	for (int a = 0; a < PTZD_AXES; a++)
		for (int p = 0; p < PTZD_PRESETS; p++) {
			EXPECT_EQ(got.slot[a][p].set, want.slot[a][p].set) << a << "/" << p;
			EXPECT_EQ(got.slot[a][p].position, want.slot[a][p].position)
				<< a << "/" << p;
		}
}

// A first start finds no file; a path that cannot be read is no table either.
TEST_F(PresetFile, NoFileStartsEmpty)
{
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
	void (*apply)(std::vector<unsigned char> &file);
	PresetLoad outcome;
};

// Rewrites the CRC so that only the damaged field is wrong.
void fix_crc(std::vector<unsigned char> &f)
{
	ptzd::put_le32(f.data() + 108, ptzd::preset_crc32(f.data(), 108));
}

// clang-format off
const Damage kDamage[] = {
	{"empty", [](std::vector<unsigned char> &f) { f.clear(); }, PresetLoad::torn},
	{"cut inside the magic", [](std::vector<unsigned char> &f) { f.resize(3); }, PresetLoad::torn},
	{"cut inside the header", [](std::vector<unsigned char> &f) { f.resize(8); }, PresetLoad::torn},
	{"cut inside the slots", [](std::vector<unsigned char> &f) { f.resize(60); }, PresetLoad::torn},
	{"CRC cut off", [](std::vector<unsigned char> &f) { f.resize(111); }, PresetLoad::torn},
	{"one byte too many", [](std::vector<unsigned char> &f) { f.push_back(0); }, PresetLoad::torn},
	{"a position changed", [](std::vector<unsigned char> &f) { f[14] ^= 0x01; }, PresetLoad::torn},
	{"a set flag cleared", [](std::vector<unsigned char> &f) { f[12] = 0; }, PresetLoad::torn},
	{"CRC changed", [](std::vector<unsigned char> &f) { f[111] ^= 0x80; }, PresetLoad::torn},
	{"other magic", [](std::vector<unsigned char> &f) { f[0] = 'X'; }, PresetLoad::foreign},
	{"version 2", [](std::vector<unsigned char> &f) { f[4] = 2; fix_crc(f); }, PresetLoad::foreign},
	{"three axes", [](std::vector<unsigned char> &f) { f[6] = 3; fix_crc(f); }, PresetLoad::foreign},
	{"16 presets", [](std::vector<unsigned char> &f) { f[7] = 16; fix_crc(f); }, PresetLoad::foreign},
	{"other slot length", [](std::vector<unsigned char> &f) { f[8] = 64; fix_crc(f); }, PresetLoad::foreign},
	{"a text file",
	 [](std::vector<unsigned char> &f) {
		 const char text[] = "x=500\ny=100\n";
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
		std::vector<unsigned char> f = good;
		d.apply(f);
		write_file(f);
		PresetTable got = garbage();
		int error = -1;
		EXPECT_EQ(ptzd::load_presets(path_.c_str(), &got, &error), d.outcome) << d.what;
		EXPECT_EQ(error, 0) << d.what;
		expect_empty(got);
	}
}

TEST_F(PresetFile, SaveReplacesADamagedFileAndAStaleTemporary)
{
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
	EXPECT_EQ(got.slot[0][5].position, -113);
}

// Only bit 0 of a slot's flags says "set"; the other bits are reserved.
TEST_F(PresetFile, OnlyBitZeroOfTheFlagsSetsASlot)
{
	const struct {
		unsigned char flags;
		bool set;
	} cases[] = {{0x00, false}, {0x01, true}, {0x02, false}, {0x03, true}, {0xfe, false}};
	ASSERT_EQ(ptzd::save_presets(path_.c_str(), PresetTable{}), 0);
	const std::vector<unsigned char> empty = read_file();
	for (const auto &c : cases) {
		std::vector<unsigned char> f = empty;
		f[12] = c.flags; // slot 0 of X
		ptzd::put_le16(f.data() + 14, 77);
		fix_crc(f);
		write_file(f);
		PresetTable got = garbage();
		int error;
		ASSERT_EQ(ptzd::load_presets(path_.c_str(), &got, &error), PresetLoad::ok)
			<< int(c.flags);
		EXPECT_EQ(got.slot[0][0].set, c.set) << int(c.flags);
		EXPECT_EQ(got.slot[0][0].position, c.set ? 77 : 0) << int(c.flags);
	}
}

// The fsync seam: which call fails (1: the temporary's, 2: the directory's).
int failing_fsync_call;
int fsync_calls;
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
	before.slot[0][0] = {true, 1};
	for (int call : {1, 2}) {
		SCOPED_TRACE(call);
		ASSERT_EQ(ptzd::save_presets(path_.c_str(), before), 0);
		failing_fsync_call = call;
		fsync_calls = 0;
		ptzd::preset_fsync = fail_one_fsync;
		int rc = ptzd::save_presets(path_.c_str(), sample());
		ptzd::preset_fsync = fsync;
		EXPECT_EQ(rc, -EIO);
		EXPECT_EQ(fsync_calls, call);
		EXPECT_NE(access((path_ + ".tmp").c_str(), F_OK), 0) << "temporary left behind";
		PresetTable got;
		int error;
		ASSERT_EQ(ptzd::load_presets(path_.c_str(), &got, &error), PresetLoad::ok);
		EXPECT_EQ(got.slot[0][0].position, call == 1 ? 1 : 500);
	}
}

TEST_F(PresetFile, SaveIntoAMissingDirectoryFails)
{
	std::string path = dir_ + "/none/presets";
	EXPECT_EQ(ptzd::save_presets(path.c_str(), sample()), -ENOENT);
	struct stat st;
	EXPECT_NE(stat(path.c_str(), &st), 0);
}

} // namespace
