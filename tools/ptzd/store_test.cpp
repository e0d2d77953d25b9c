// SPDX-License-Identifier: MIT
// The preset store: coalesced writes, answers only once durable, failures
// that leave the presets as they were.
#include "clock.h"
#include "store.h"
#include "test_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using ptzd::PresetStore;
using ptzd::PresetTable;
using ptzd::Status;

// The file system as the store sees it through the fsync seam.
std::atomic<int> fsyncs{0};
std::atomic<int> entered{0};    // fsyncs begun, also those waiting at the gate
std::atomic<int> fail_with{0};  // errno for every fsync; 0: none
std::mutex gate;                // held by a test: every fsync waits for it
std::vector<uint64_t> fsync_ms; // when each fsync was made (under gate)

int fake_fsync(int fd)
{
	entered++;
	std::lock_guard<std::mutex> wait(gate);
	fsyncs++;
	fsync_ms.push_back(ptzd::monotonic_ms());
	if (fail_with) {
		errno = fail_with;
		return -1;
	}
	return fsync(fd);
}

class StoreTest : public testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/ptzd_store_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		path_ = dir_ + "/presets";
		ptzd::preset_fsync = fake_fsync;
		fsyncs = 0;
		fsync_ms.clear();
		entered = 0;
		fail_with = 0;
		clear_sent();
	}
	void TearDown() override
	{
		store_.shut_down();
		ptzd::preset_fsync = fsync;
		unlink(path_.c_str());
		unlink((path_ + ".tmp").c_str());
		rmdir(dir_.c_str());
	}
	void start(unsigned interval_ms)
	{
		store_.init(path_.c_str(), PresetTable{}, interval_ms);
		ASSERT_TRUE(store_.start());
	}
	// Saves position as preset of X; the answer carries token.
	int save(int preset, int16_t position, uint16_t token)
	{
		Status answer;
		answer.axis = PTZD_AXIS_X;
		answer.token = token;
		answer.request = PTZD_MID_PRESET_SAVE;
		answer.position = position;
		return store_.save(PTZD_AXIS_X, preset, position, answer, 7001);
	}
	static bool answered(const std::vector<Sent> &s, uint16_t first, uint16_t last)
	{
		for (uint16_t t = first; t <= last; t++)
			if (answers(s, PTZD_MID_PRESET_SAVE, t).size() != 1)
				return false;
		return true;
	}
	PresetTable on_disk() const
	{
		PresetTable t;
		int error;
		EXPECT_EQ(ptzd::load_presets(path_.c_str(), &t, &error), ptzd::PresetLoad::ok);
		return t;
	}

	std::string dir_, path_;
	PresetStore store_;
};

TEST_F(StoreTest, ABurstOfSavesIsWrittenTogetherAndAnsweredOnceOnDisk)
{
	start(1000);
	for (int i = 0; i < 10; i++)
		ASSERT_EQ(save(i, int16_t(100 + i), uint16_t(i + 1)), PTZD_OK);
	ASSERT_TRUE(wait_for([](const std::vector<Sent> &s) { return answered(s, 1, 10); }));
	// The first may go alone, the rest wait for the interval: at most two
	// files, each a file and a directory fsync.
	EXPECT_LE(fsyncs.load(), 4);
	PresetTable disk = on_disk();
	for (int i = 0; i < 10; i++) {
		Status a = answers(sent(), PTZD_MID_PRESET_SAVE, uint16_t(i + 1))[0];
		EXPECT_EQ(a.result, PTZD_OK);
		EXPECT_EQ(a.position, 100 + i);
		EXPECT_TRUE((disk.view[i].axes & PTZD_AXES_PAN));
		EXPECT_EQ(disk.view[i].position[0], 100 + i);
		EXPECT_EQ(store_.view(i).position[0], 100 + i);
	}
}

// A save after a write waits for the interval: each write is a file's
// fsync and its directory's.
TEST_F(StoreTest, WritesAreAnIntervalApart)
{
	start(300);
	ASSERT_EQ(save(0, 1, 1), PTZD_OK);
	ASSERT_TRUE(wait_for([](const std::vector<Sent> &s) { return answered(s, 1, 1); }));
	ASSERT_EQ(save(0, 2, 2), PTZD_OK);
	ASSERT_TRUE(wait_for([](const std::vector<Sent> &s) { return answered(s, 2, 2); }));
	std::lock_guard<std::mutex> hold(gate);
	ASSERT_EQ(fsync_ms.size(), 4u);
	EXPECT_GE(fsync_ms[2] - fsync_ms[1], 300u);
	EXPECT_EQ(on_disk().view[0].position[0], 2);
}

// The later of two saves of one preset wins, also within one file.
TEST_F(StoreTest, TheLastSaveOfAPresetIsKept)
{
	start(1000);
	ASSERT_EQ(save(2, 10, 1), PTZD_OK);
	ASSERT_EQ(save(2, 20, 2), PTZD_OK);
	ASSERT_EQ(save(2, 30, 3), PTZD_OK);
	ASSERT_TRUE(wait_for([](const std::vector<Sent> &s) { return answered(s, 1, 3); }));
	EXPECT_EQ(on_disk().view[2].position[0], 30);
	EXPECT_EQ(store_.view(2).position[0], 30);
}

TEST_F(StoreTest, AFailedWriteLeavesThePresetsAsTheyWere)
{
	start(0);
	ASSERT_EQ(save(0, 100, 1), PTZD_OK);
	ASSERT_TRUE(wait_for([](const std::vector<Sent> &s) { return answered(s, 1, 1); }));
	fail_with = EIO;
	ASSERT_EQ(save(0, 200, 2), PTZD_OK);
	ASSERT_EQ(save(1, 300, 3), PTZD_OK);
	ASSERT_TRUE(wait_for([](const std::vector<Sent> &s) { return answered(s, 2, 3); }));
	for (uint16_t t = 2; t <= 3; t++) {
		Status a = answers(sent(), PTZD_MID_PRESET_SAVE, t)[0];
		EXPECT_EQ(a.result, PTZD_ERR_STORE);
		EXPECT_EQ(a.detail, EIO);
	}
	EXPECT_EQ(store_.view(0).position[0], 100);
	EXPECT_FALSE((store_.view(1).axes & PTZD_AXES_PAN));
	fail_with = 0;
	PresetTable disk = on_disk();
	EXPECT_EQ(disk.view[0].position[0], 100);
	EXPECT_FALSE((disk.view[1].axes & PTZD_AXES_PAN));
	struct stat st;
	EXPECT_NE(stat((path_ + ".tmp").c_str(), &st), 0) << "temporary left behind";
}

TEST_F(StoreTest, SavesBeyondThoseWaitingAreBusy)
{
	start(0);
	{
		std::lock_guard<std::mutex> hold(gate);
		// The writer takes the first and waits in its fsync.
		ASSERT_EQ(save(0, 1, 1), PTZD_OK);
		while (entered == 0)
			usleep(1000);
		for (unsigned i = 0; i < PresetStore::kPendingMax; i++)
			ASSERT_EQ(save(1, int16_t(i), uint16_t(i + 2)), PTZD_OK);
		EXPECT_EQ(save(2, 5, 99), PTZD_ERR_BUSY);
	}
	ASSERT_TRUE(wait_for([](const std::vector<Sent> &s) {
		return answered(s, 1, PresetStore::kPendingMax + 1);
	}));
	EXPECT_TRUE(answers(sent(), PTZD_MID_PRESET_SAVE, 99).empty());
	EXPECT_FALSE((on_disk().view[2].axes & PTZD_AXES_PAN));
}

TEST_F(StoreTest, ShutDownWritesWhatWaits)
{
	start(60000);
	ASSERT_EQ(save(0, 7, 1), PTZD_OK);
	ASSERT_TRUE(wait_for([](const std::vector<Sent> &s) { return answered(s, 1, 1); }));
	ASSERT_EQ(save(1, 8, 2), PTZD_OK);
	store_.shut_down();
	EXPECT_EQ(answers(sent(), PTZD_MID_PRESET_SAVE, 2).size(), 1u);
	EXPECT_EQ(on_disk().view[1].position[0], 8);
}

} // namespace
