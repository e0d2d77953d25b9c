// SPDX-License-Identifier: MIT
// Write errors keep their reason however the stream is buffered.
#include "cli.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

struct OutputCase {
	const char *name;
	const char *path; // opened for writing
	int buffering;    // _IOFBF, _IOLBF or _IONBF
	bool read_only;   // the descriptor under the stream refuses writes
	int error;
};

class OutputError : public testing::TestWithParam<OutputCase> {};

// A line-buffered or unbuffered stream fails inside the print (as every
// stream does on musl) and the flush after it succeeds: the reason is the
// failed write's, not a bare EIO.
TEST_P(OutputError, ReasonOfTheFailedWrite)
{
	const OutputCase &c = GetParam();
	FILE *out = std::fopen(c.path, "w");
	ASSERT_TRUE(out);
	if (c.read_only) {
		int fd = open("/dev/null", O_RDONLY);
		ASSERT_GE(fd, 0);
		ASSERT_GE(dup2(fd, fileno(out)), 0);
		close(fd);
	}
	ASSERT_EQ(setvbuf(out, nullptr, c.buffering, 0), 0);
	std::fputs("usage: tool\nmore\n", out);
	EXPECT_EQ(cli_output_error(out), c.error);
	std::fclose(out);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, OutputError, testing::Values(
	OutputCase{"FullBuffered", "/dev/full", _IOFBF, false, ENOSPC},
	OutputCase{"FullLineBuffered", "/dev/full", _IOLBF, false, ENOSPC},
	OutputCase{"FullUnbuffered", "/dev/full", _IONBF, false, ENOSPC},
	OutputCase{"ClosedLineBuffered", "/dev/null", _IOLBF, true, EBADF},
	OutputCase{"Written", "/dev/null", _IOLBF, false, 0}),
	[](const auto &info) { return info.param.name; });
// clang-format on

TEST(Output, FailureIsReportedWithItsReason)
{
	FILE *out = std::fopen("/dev/full", "w");
	ASSERT_TRUE(out);
	setvbuf(out, nullptr, _IOLBF, 0);
	char *text = nullptr;
	size_t size = 0;
	FILE *err = open_memstream(&text, &size);
	ASSERT_TRUE(err);
	std::fputs("ptzd 1.0.0\n", out);
	EXPECT_FALSE(cli_output_flushed("ptzd", out, err));
	std::fclose(err);
	EXPECT_EQ(std::string(text),
		  "ptzd: write error: " + std::string(std::strerror(ENOSPC)) + "\n");
	std::free(text);
	std::fclose(out);
}

} // namespace
