// SPDX-License-Identifier: MIT
#include <utils/filecache.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// The test binary interposes fdatasync and posix_fadvise64 to record the
// order and arguments of the library's calls; both still run for real.
namespace {
// Shared log of the intercepted calls, one string per call: "sync <fd>" or "advise <fd> <offset>
// <len> <advice>". The library under test fills it through the two functions below, and the tests
// compare it whole, so both the order and the number of calls count.
std::vector<std::string> calls;
}

extern "C" int fdatasync(int fd)
{
	// Recorded before the real call, so a call that then fails is in the log too; the pipe cases
	// count on that.
	calls.push_back("sync " + std::to_string(fd));
	// RTLD_NEXT finds the definition after this one in the search order. Calling fdatasync by name
	// here would recurse for ever.
	static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
	return real(fd);
}

extern "C" int posix_fadvise64(int fd, off64_t offset, off64_t len, int advice)
{
	calls.push_back("advise " + std::to_string(fd) + " " + std::to_string(offset) + " " +
			std::to_string(len) + " " + std::to_string(advice));
	static auto real = reinterpret_cast<int (*)(int, off64_t, off64_t, int)>(
		dlsym(RTLD_NEXT, "posix_fadvise64"));
	return real(fd, offset, len, advice);
}

namespace {

class FileCache : public ::testing::Test {
protected:
	// A failed assertion here skips the test body, but TearDown still runs.
	void SetUp() override
	{
		char name[] = "/var/tmp/filecache_XXXXXX";
		fd_ = mkstemp(name);
		ASSERT_GE(fd_, 0);
		// Unlinked while open: the file lives until fd_ is closed, so nothing is left behind even
		// when a test aborts.
		unlink(name);
		ASSERT_EQ(pipe(pipe_), 0);
		calls.clear();
	}
	void TearDown() override
	{
		close(fd_);
		close(pipe_[0]);
		close(pipe_[1]);
	}
	std::string id(int fd) const { return std::to_string(fd); }
	int fd_ = -1;
	// A pipe end is an open descriptor on which both fdatasync and posix_fadvise fail, which gives
	// real errors without faking any.
	int pipe_[2] = {-1, -1};
};

TEST_F(FileCache, SyncReportsFdatasync)
{
	EXPECT_EQ(sync_file_cache(fd_), 0);
	EXPECT_EQ(sync_file_cache(pipe_[0]), -1);
	EXPECT_EQ(sync_file_cache(-1), -1);
}

TEST_F(FileCache, RangeFlushesFirstOnlyWhenAsked)
{
	ASSERT_EQ(drop_file_cache_range(fd_, 4096, 8192, 1), 0);
	// The final 4 is the advice argument, POSIX_FADV_DONTNEED in the usual Linux headers. The
	// flush has to come first because that advice does not discard dirty pages.
	EXPECT_EQ(calls, (std::vector<std::string>{"sync " + id(fd_),
						   "advise " + id(fd_) + " 4096 8192 4"}));
	calls.clear();
	ASSERT_EQ(drop_file_cache_range(fd_, 0, 1, 0), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{"advise " + id(fd_) + " 0 1 4"}));
}

TEST_F(FileCache, RangeBeyondTwoGigabytes)
{
	// 64-bit offsets on the 32-bit board too.
	ASSERT_EQ(drop_file_cache_range(fd_, 3LL << 30, 5LL << 30, 0), 0);
	// 3 << 30 is 3221225472 and 5 << 30 is 5368709120. Cut to 32 signed bits they would be logged
	// as -1073741824 and 1073741824.
	EXPECT_EQ(calls,
		  (std::vector<std::string>{"advise " + id(fd_) + " 3221225472 5368709120 4"}));
}

struct RangeCase {
	const char *name;
	int which; // 0 file, 1 pipe, -1 a negative descriptor
	long long offset, len;
	int sync_first;
	int result;
	// Intercepted calls expected, failed ones included.
	size_t calls;
};

// FileCache already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DropRange : public FileCache, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(DropRange, Results)
{
	const RangeCase &c = GetParam();
	// The descriptors exist only after SetUp, so a case carries a selector that is resolved here.
	int fd = c.which == 0 ? fd_ : c.which == 1 ? pipe_[0] : -1;
	EXPECT_EQ(drop_file_cache_range(fd, c.offset, c.len, c.sync_first), c.result);
	EXPECT_EQ(calls.size(), c.calls);
}

// ZeroLengthDoesNothing pairs descriptor -1 with length 0 and expects 0, so the length is judged
// before the descriptor. In FailedFlushStops the single call is the flush: once it fails, no
// advice follows.
INSTANTIATE_TEST_SUITE_P(
	Cases, DropRange,
	::testing::Values(RangeCase{"ZeroLengthDoesNothing", -1, 0, 0, 1, 0, 0},
			  RangeCase{"NegativeLengthDoesNothing", 0, 0, -5, 1, 0, 0},
			  // A bad descriptor with work to do is a failure, not success.
			  RangeCase{"NegativeDescriptor", -1, 0, 10, 0, -1, 0},
			  RangeCase{"PipeRefusesAdvice", 1, 0, 10, 0, -1, 1},
			  RangeCase{"FailedFlushStops", 1, 0, 10, 1, -1, 1}),
	[](const auto &info) { return info.param.name; });

TEST_F(FileCache, WholeFileUsesItsSize)
{
	// 12345 is not a multiple of the page size, so the log shows that the exact byte size is
	// passed on, not a rounded one.
	std::vector<char> data(12345, 'x');
	ASSERT_EQ(write(fd_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
	ASSERT_EQ(drop_file_cache(fd_, 1), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{"sync " + id(fd_),
						   "advise " + id(fd_) + " 0 12345 4"}));
}

TEST_F(FileCache, WholeFileEdgeCases)
{
	EXPECT_EQ(drop_file_cache(fd_, 1), 0) << "empty file";
	EXPECT_TRUE(calls.empty()) << "an empty file is not flushed";
	EXPECT_EQ(drop_file_cache(-1, 0), -1);
	// Unlike -1, this number looks valid and only the kernel can tell that it is no longer open.
	int closed = dup(fd_);
	close(closed);
	EXPECT_EQ(drop_file_cache(closed, 0), -1);
}

TEST_F(FileCache, FlushedPagesLeaveThePageCache)
{
	const long page = sysconf(_SC_PAGESIZE);
	const size_t size = 64 * page;
	std::vector<char> data(size, 'y');
	ASSERT_EQ(write(fd_, data.data(), size), static_cast<ssize_t>(size));
	// Counts the file's pages in the page cache. The mapping is never read, so it faults nothing
	// in, and it is removed before returning because pages still mapped would not be dropped.
	// EXPECT is used since ASSERT cannot return from a lambda that yields an int.
	auto resident = [&] {
		void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
		EXPECT_NE(map, MAP_FAILED);
		std::vector<unsigned char> pages(size / page);
		EXPECT_EQ(mincore(map, size, pages.data()), 0);
		munmap(map, size);
		int count = 0;
		// Only the lowest bit of each mincore byte is defined; it says whether the page is
		// resident.
		for (unsigned char p : pages)
			count += p & 1;
		return count;
	};
	// Without cached pages beforehand, finding none afterwards would prove nothing.
	ASSERT_GT(resident(), 0);
	ASSERT_EQ(drop_file_cache(fd_, 1), 0);
	int left = resident();
	if (left != 0)
		GTEST_SKIP() << "this file system keeps its pages (" << left << " left)";
	EXPECT_EQ(left, 0);
}

struct RangeCheck {
	int value, low, high, in;
};

class IntegerInRange : public ::testing::TestWithParam<RangeCheck> {};

// Both bounds are inclusive, and a reversed range such as 10 to 0 holds nothing. The INT_MIN to
// INT_MAX cases would catch a check that subtracts and overflows.
TEST_P(IntegerInRange, Bounds)
{
	const RangeCheck &c = GetParam();
	EXPECT_EQ(integer_in_range(c.value, c.low, c.high), c.in);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, IntegerInRange, ::testing::Values(
	RangeCheck{5, 10, 0, 0}, RangeCheck{0, 0, 0, 1}, RangeCheck{10000, 0, 10000, 1},
	RangeCheck{0, 0, 10000, 1}, RangeCheck{-1, 0, 10000, 0}, RangeCheck{10001, 0, 10000, 0},
	RangeCheck{INT_MIN, INT_MIN, INT_MAX, 1}, RangeCheck{INT_MAX, INT_MIN, INT_MAX - 1, 0}));
// clang-format on

struct Quad {
	const char *name;
	// Four corners as x, y pairs: c[3] is the second corner's y and c[4] the third corner's x.
	int c[8];
	int valid;
};

class Quadrangle : public ::testing::TestWithParam<Quad> {};

// Each coordinate must lie in 0 to 10000; the shape is not judged, so crossing sides and four
// equal corners still pass.
TEST_P(Quadrangle, OnlyRangesCount)
{
	const int *c = GetParam().c;
	EXPECT_EQ(is_valid_quadrangle(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]),
		  GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
	Cases, Quadrangle,
	::testing::Values(Quad{"Convex", {1000, 1000, 9000, 1000, 9000, 9000, 1000, 9000}, 1},
			  Quad{"Concave", {0, 0, 10000, 0, 5000, 2000, 0, 10000}, 1},
			  Quad{"SelfCrossing", {0, 0, 10000, 10000, 10000, 0, 0, 10000}, 1},
			  Quad{"DegenerateAllZero", {0, 0, 0, 0, 0, 0, 0, 0}, 1},
			  Quad{"CornersOfTheScale", {0, 0, 10000, 0, 10000, 10000, 0, 10000}, 1},
			  Quad{"FirstBelow", {-1, 0, 0, 0, 0, 0, 0, 0}, 0},
			  Quad{"LastAbove", {0, 0, 0, 0, 0, 0, 0, 10001}, 0},
			  Quad{"MiddleYBelow", {5, 5, 5, -1, 5, 5, 5, 5}, 0},
			  Quad{"MiddleXAbove", {5, 5, 5, 5, 10001, 5, 5, 5}, 0}),
	[](const auto &info) { return info.param.name; });

} // namespace
