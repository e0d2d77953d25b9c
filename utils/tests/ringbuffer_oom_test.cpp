// SPDX-License-Identifier: MIT
// Allocation failures: the test binary interposes malloc and calloc and
// fails the Nth call made from libutils.
#include "alloc_failure.h"

#include <utils/ringbuffer.h>

#include <gtest/gtest.h>

namespace {

constexpr int32_t kKey = 77;

class RingOom : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(alloc_failure::watch(reinterpret_cast<void *>(&ringbuffer_create)));
	}
	void TearDown() override { alloc_failure::disarm(); }
};

// The record and the byte area are two allocations: either failing leaves
// nothing allocated (LeakSanitizer) and nothing registered.
TEST_F(RingOom, FailedCreateLeavesNothing)
{
	for (int n = 1; n <= 2; n++) {
		SCOPED_TRACE(n);
		alloc_failure::arm(n);
		EXPECT_EQ(ringbuffer_create(kKey, 4096, 8), nullptr);
		EXPECT_EQ(alloc_failure::calls, 2);
		alloc_failure::disarm();
		ringbuffer_reader reader{};
		EXPECT_EQ(ringbuffer_attach(kKey, &reader), -1);
	}
	ringbuffer *rb = ringbuffer_create(kKey, 4096, 8);
	EXPECT_NE(rb, nullptr);
	ringbuffer_destroy(rb);
}

void on_event(void *) {}

TEST_F(RingOom, FailedRegistrationAddsNoEntry)
{
	ringbuffer *rb = ringbuffer_create(kKey, 4096, 8);
	ASSERT_NE(rb, nullptr);
	using Register = int (*)(ringbuffer *, ringbuffer_cb_fn, void *);
	for (Register reg : {ringbuffer_register_push_cb, ringbuffer_register_latest_cb}) {
		alloc_failure::arm(1);
		EXPECT_EQ(reg(rb, on_event, nullptr), -1);
		alloc_failure::disarm();
		EXPECT_EQ(reg(rb, on_event, nullptr), 0); // not a duplicate: none was added
	}
	EXPECT_EQ(ringbuffer_unregister_push_cb(rb, on_event), 0);
	ringbuffer_destroy(rb); // frees the latest entry with the record
}

} // namespace
