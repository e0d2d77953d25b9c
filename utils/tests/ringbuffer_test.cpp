// SPDX-License-Identifier: MIT
#include <utils/ringbuffer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int32_t kKey = 4711;

// One buffer under kKey, one attached reader, and the fetches it still holds.
class Ring : public ::testing::Test {
protected:
	ringbuffer *rb = nullptr;
	ringbuffer_reader reader{};
	std::vector<ringbuffer_unit_info> held;
	uint8_t pushes = 0; // publish fills unit n with the byte n

	void make(uint32_t size, uint32_t count)
	{
		rb = ringbuffer_create(kKey, size, count);
		ASSERT_NE(rb, nullptr);
		ASSERT_EQ(ringbuffer_attach(kKey, &reader), 0);
	}
	void TearDown() override
	{
		for (auto &info : held)
			EXPECT_EQ(ringbuffer_put_unit(&reader, &info), 0);
		ringbuffer_destroy(rb);
		ringbuffer_detach(&reader);
	}
	// Reserves len bytes, fills them with the number of this publish and
	// pushes pushed bytes of them; the offset, or the reservation's error.
	int publish(uint32_t len, uint32_t pushed)
	{
		ringbuffer_wbuf w{};
		int rc = ringbuffer_get_empty_buffer(rb, len, &w);
		if (rc != 0)
			return rc;
		std::memset(w.addr, ++pushes, len);
		w.length = pushed;
		ringbuffer_push_unit(rb, &w);
		return static_cast<int>(w.offset);
	}
	int publish(uint32_t len) { return publish(len, len); }
	int reserve(uint32_t len)
	{
		ringbuffer_wbuf w{};
		int rc = ringbuffer_get_empty_buffer(rb, len, &w);
		return rc != 0 ? rc : static_cast<int>(w.offset);
	}
	// Fetches the newest unit and keeps it held until the test ends.
	void hold_latest()
	{
		ringbuffer_unit_info info{};
		ASSERT_EQ(ringbuffer_get_latest_unit(&reader, &info), 0);
		held.push_back(info);
	}
};

// ---- placement of reservations ------------------------------------------

enum class Op { Push, PushEmpty, Hold, Reserve };

struct Step {
	Op op;
	uint32_t len = 0;
	int expect = 0; // offset, or the reservation's error
};

struct PlacementCase {
	const char *name;
	uint32_t size;
	uint32_t count;
	std::vector<Step> steps;
};

std::ostream &operator<<(std::ostream &os, const PlacementCase &c)
{
	return os << c.name;
}

class Placement : public Ring, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, PlacesRegions)
{
	const PlacementCase &c = GetParam();
	make(c.size, c.count);
	for (size_t i = 0; i < c.steps.size(); i++) {
		const Step &s = c.steps[i];
		SCOPED_TRACE(i);
		switch (s.op) {
		case Op::Push:
			EXPECT_EQ(publish(s.len), s.expect);
			break;
		case Op::PushEmpty:
			EXPECT_EQ(publish(s.len, 0), s.expect);
			break;
		case Op::Hold:
			hold_latest();
			break;
		case Op::Reserve:
			EXPECT_EQ(reserve(s.len), s.expect);
			break;
		}
	}
}

constexpr int kNoSpace = RINGBUFFER_ERR_NO_SPACE;

INSTANTIATE_TEST_SUITE_P(Cases, Placement, ::testing::Values(
	PlacementCase{"consecutive_from_zero", 100, 8,
		{{Op::Push, 10, 0}, {Op::Push, 20, 10}, {Op::Reserve, 30, 30}}},
	PlacementCase{"short_tail_wraps_and_stays_empty", 100, 8,
		{{Op::Push, 40, 0}, {Op::Push, 40, 40}, {Op::Push, 30, 0}, {Op::Reserve, 10, 30}}},
	PlacementCase{"repeated_reservation_same_region", 100, 8,
		{{Op::Push, 10, 0}, {Op::Reserve, 20, 10}, {Op::Reserve, 20, 10}}},
	PlacementCase{"skips_held_unit_after_wrap", 100, 8,
		{{Op::Push, 40, 0}, {Op::Hold}, {Op::Push, 40, 40}, {Op::Push, 20, 80},
		 {Op::Reserve, 30, 40}}},
	PlacementCase{"skips_several_held_units", 100, 8,
		{{Op::Push, 30, 0}, {Op::Hold}, {Op::Push, 30, 30}, {Op::Hold}, {Op::Push, 30, 60},
		 {Op::Push, 10, 90}, {Op::Reserve, 20, 60}}},
	PlacementCase{"nothing_fits_between_held_units", 100, 8,
		{{Op::Push, 50, 0}, {Op::Hold}, {Op::Push, 50, 50}, {Op::Hold},
		 {Op::Reserve, 10, kNoSpace}, {Op::Reserve, 100, kNoSpace}}},
	PlacementCase{"held_unit_ending_at_start_does_not_overlap", 100, 8,
		{{Op::Push, 30, 0}, {Op::Hold}, {Op::Push, 70, 30}, {Op::Reserve, 70, 30}}},
	PlacementCase{"held_unit_beginning_at_end_does_not_overlap", 100, 8,
		{{Op::Push, 30, 0}, {Op::Push, 30, 30}, {Op::Hold}, {Op::Push, 40, 60},
		 {Op::Reserve, 30, 0}}},
	PlacementCase{"whole_area_when_nothing_held", 100, 8,
		{{Op::Push, 30, 0}, {Op::Push, 30, 30}, {Op::Reserve, 100, 0}}},
	PlacementCase{"whole_area_blocked_by_one_hold", 100, 8,
		{{Op::Push, 1, 0}, {Op::Hold}, {Op::Reserve, 100, kNoSpace}, {Op::Reserve, 99, 1}}},
	PlacementCase{"longer_than_area", 100, 8, {{Op::Reserve, 101, kNoSpace}}},
	// A held unit of length 0 covers no bytes and blocks nothing.
	PlacementCase{"held_empty_unit_blocks_nothing", 100, 8,
		{{Op::Push, 50, 0}, {Op::PushEmpty, 10, 50}, {Op::Hold}, {Op::Reserve, 10, 50},
		 {Op::Push, 50, 50}, {Op::Reserve, 100, 0}}},
	PlacementCase{"held_empty_unit_inside_reservation", 100, 8,
		{{Op::Push, 50, 0}, {Op::PushEmpty, 20, 50}, {Op::Hold}, {Op::Reserve, 60, 0}}},
	PlacementCase{"held_empty_unit_under_whole_area", 100, 8,
		{{Op::Push, 100, 0}, {Op::PushEmpty, 10, 0}, {Op::Hold}, {Op::Reserve, 100, 0}}},
	// The push reuses the oldest slot: while that unit is held, there is no
	// room for another unit whatever the bytes.
	PlacementCase{"oldest_slot_held", 100, 2,
		{{Op::Push, 10, 0}, {Op::Hold}, {Op::Push, 10, 10}, {Op::Reserve, 10, kNoSpace}}},
	PlacementCase{"single_slot_held", 100, 1,
		{{Op::Push, 10, 0}, {Op::Hold}, {Op::Reserve, 10, kNoSpace}}},
	PlacementCase{"single_slot_free_again", 100, 1,
		{{Op::Push, 10, 0}, {Op::Push, 10, 10}, {Op::Reserve, 85, 0}}}));

// ---- reader positions ---------------------------------------------------

TEST_F(Ring, FreshBufferHasNoUnit)
{
	make(100, 4);
	ringbuffer_unit_info info{};
	EXPECT_EQ(ringbuffer_get_latest_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
	EXPECT_EQ(ringbuffer_get_next_unit(&reader, &info), RINGBUFFER_ERR_NO_NEWER);
	EXPECT_EQ(ringbuffer_get_current_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
}

TEST_F(Ring, LatestHandsOutThePushedBytesInPlace)
{
	make(100, 4);
	ringbuffer_wbuf w{};
	ASSERT_EQ(ringbuffer_get_empty_buffer(rb, 20, &w), 0);
	std::memcpy(w.addr, "frame", 5);
	w.length = 5; // wrote less than it reserved
	ringbuffer_push_unit(rb, &w);

	ringbuffer_unit_info info{};
	ASSERT_EQ(ringbuffer_get_latest_unit(&reader, &info), 0);
	EXPECT_EQ(info.addr, w.addr);
	EXPECT_EQ(info.length, 5u);
	EXPECT_EQ(info.index, 0u);
	EXPECT_NEAR(info.timestamp, time(nullptr), 2);
	EXPECT_EQ(std::memcmp(info.addr, "frame", 5), 0);
	EXPECT_EQ(reader.seq, 1u);
	EXPECT_EQ(ringbuffer_put_unit(&reader, &info), 0);
}

struct FirstNextCase {
	uint32_t count;
	int expect;
};

class FirstNext : public Ring, public ::testing::WithParamInterface<FirstNextCase> {};

// A fresh reader is at no unit: next finds the first unit only when the
// single slot makes slot 0 follow itself.
TEST_P(FirstNext, AfterFirstPush)
{
	make(100, GetParam().count);
	ASSERT_EQ(publish(10), 0);
	ringbuffer_unit_info info{};
	ASSERT_EQ(ringbuffer_get_next_unit(&reader, &info), GetParam().expect);
	if (GetParam().expect == 0)
		held.push_back(info);
	else
		hold_latest();
}

INSTANTIATE_TEST_SUITE_P(Counts, FirstNext, ::testing::Values(
	FirstNextCase{1, 0}, FirstNextCase{2, RINGBUFFER_ERR_NO_UNIT},
	FirstNextCase{8, RINGBUFFER_ERR_NO_UNIT}));

TEST_F(Ring, NextFollowsUnitByUnitAcrossTheSlotWrap)
{
	make(1000, 3);
	ASSERT_EQ(publish(10), 0);
	ringbuffer_unit_info info{};
	ASSERT_EQ(ringbuffer_get_latest_unit(&reader, &info), 0);
	ASSERT_EQ(ringbuffer_put_unit(&reader, &info), 0);
	for (uint32_t n = 2; n <= 7; n++) {
		publish(n);
		ASSERT_EQ(ringbuffer_get_next_unit(&reader, &info), 0);
		EXPECT_EQ(info.length, n);
		EXPECT_EQ(info.addr[0], pushes);
		EXPECT_EQ(info.addr[n - 1], pushes);
		EXPECT_EQ(reader.seq, n);
		EXPECT_EQ(info.index, (n - 1) % 3);
		ASSERT_EQ(ringbuffer_put_unit(&reader, &info), 0);
		EXPECT_EQ(ringbuffer_get_next_unit(&reader, &info), RINGBUFFER_ERR_NO_NEWER);
	}
}

TEST_F(Ring, SingleSlotNextFindsEachPush)
{
	make(100, 1);
	ringbuffer_unit_info info{};
	for (uint32_t n = 1; n <= 4; n++) {
		publish(10);
		ASSERT_EQ(ringbuffer_get_next_unit(&reader, &info), 0);
		EXPECT_EQ(reader.seq, n);
		ASSERT_EQ(ringbuffer_put_unit(&reader, &info), 0);
	}
}

TEST_F(Ring, LaggingReaderGetsNoUnitThenResyncsOnLatest)
{
	make(1000, 4);
	publish(10);
	hold_latest();
	ASSERT_EQ(ringbuffer_put_unit(&reader, &held.back()), 0);
	held.clear();
	for (int i = 0; i < 5; i++) // the fifth reuses slot 1, the reader's next
		publish(10);
	ringbuffer_unit_info info{};
	EXPECT_EQ(ringbuffer_get_next_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
	EXPECT_EQ(reader.seq, 1u); // position unchanged by the failure
	ASSERT_EQ(ringbuffer_get_latest_unit(&reader, &info), 0);
	EXPECT_EQ(reader.seq, 6u);
	held.push_back(info);
}

// A reservation over an unheld unit withdraws it at once, before the push.
TEST_F(Ring, CoveredUnitIsWithdrawnByTheReservation)
{
	make(100, 8);
	publish(60);
	hold_latest();
	ringbuffer_unit_info current{};
	ASSERT_EQ(ringbuffer_put_unit(&reader, &held.back()), 0);
	held.clear();
	publish(40); // 60..100, the reader's next
	ASSERT_EQ(reserve(50), 0); // covers the reader's unit (0..60), not the next
	EXPECT_EQ(ringbuffer_get_current_unit(&reader, &current), RINGBUFFER_ERR_NO_UNIT);
	ASSERT_EQ(ringbuffer_get_next_unit(&reader, &current), 0);
	ASSERT_EQ(ringbuffer_put_unit(&reader, &current), 0);
	ASSERT_EQ(reserve(100), 0); // covers the newest too
	EXPECT_EQ(ringbuffer_get_latest_unit(&reader, &current), RINGBUFFER_ERR_NO_UNIT);
}

// The push will reuse the oldest unit's slot, so the reservation withdraws
// that unit too: a reader fetching it now would lose its protection.
TEST_F(Ring, OldestUnitIsWithdrawnByTheReservation)
{
	make(100, 2);
	publish(10);
	hold_latest();
	ASSERT_EQ(ringbuffer_put_unit(&reader, &held.back()), 0);
	held.clear();
	publish(10);
	ASSERT_EQ(reserve(10), 20);
	ringbuffer_unit_info info{};
	EXPECT_EQ(ringbuffer_get_current_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
	ASSERT_EQ(ringbuffer_get_next_unit(&reader, &info), 0);
	held.push_back(info);
}

TEST_F(Ring, CurrentRefetchesWithoutMoving)
{
	make(100, 4);
	publish(10);
	hold_latest();
	publish(20);
	ringbuffer_unit_info again{};
	ASSERT_EQ(ringbuffer_get_current_unit(&reader, &again), 0);
	held.push_back(again);
	EXPECT_EQ(again.addr, held[0].addr);
	EXPECT_EQ(again.length, 10u);
	EXPECT_EQ(reader.seq, 1u);
}

// An empty unit at a reservation's edge is withdrawn too.
TEST_F(Ring, EmptyUnitAtReservationEdgeIsWithdrawn)
{
	make(100, 8);
	publish(50);
	publish(10, 0); // empty unit at 50
	hold_latest();
	ASSERT_EQ(reserve(10), 50);
	ringbuffer_unit_info info{};
	EXPECT_EQ(ringbuffer_get_current_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
}

// ---- holds --------------------------------------------------------------

// A put with no fetch behind it, or a second put, must not wrap the slot's
// count to 65535: the slot would stay pinned and the producer stall.
TEST_F(Ring, UnmatchedPutIsRefusedAndPinsNothing)
{
	make(100, 2);
	publish(10);
	ringbuffer_unit_info info{};
	info.index = 0;
	EXPECT_EQ(ringbuffer_put_unit(&reader, &info), RINGBUFFER_ERR_PARAM);
	ASSERT_EQ(ringbuffer_get_latest_unit(&reader, &info), 0);
	EXPECT_EQ(ringbuffer_put_unit(&reader, &info), 0);
	EXPECT_EQ(ringbuffer_put_unit(&reader, &info), RINGBUFFER_ERR_PARAM);
	for (int i = 0; i < 4; i++)
		EXPECT_GE(publish(100), 0);
}

TEST_F(Ring, HoldCountSaturatesInsteadOfWrapping)
{
	make(100, 2);
	publish(10);
	ringbuffer_unit_info info{};
	ASSERT_EQ(ringbuffer_get_latest_unit(&reader, &info), 0);
	for (int i = 1; i < 65535; i++)
		ASSERT_EQ(ringbuffer_get_current_unit(&reader, &info), 0);
	EXPECT_EQ(ringbuffer_get_current_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
	EXPECT_EQ(ringbuffer_get_latest_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
	EXPECT_EQ(reserve(100), RINGBUFFER_ERR_NO_SPACE); // still protected
	for (int i = 0; i < 65535; i++)
		ASSERT_EQ(ringbuffer_put_unit(&reader, &info), 0);
	EXPECT_EQ(reserve(100), 0);
}

// A held unit stays intact while the producer keeps publishing around it.
TEST_F(Ring, HeldUnitSurvivesTheProducerLapping)
{
	make(64, 4);
	publish(16);
	hold_latest();
	int published = 0;
	for (int i = 0; i < 40; i++)
		if (publish(16) >= 0)
			published++;
	EXPECT_EQ(published, 3); // then the held unit's slot would be reused
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(held[0].addr[i], 1) << i;
	ASSERT_EQ(ringbuffer_put_unit(&reader, &held[0]), 0);
	held.clear();
	EXPECT_GE(publish(16), 0);
}

// ---- published region outside the area -----------------------------------

struct OutsideCase {
	uint32_t offset;
	uint32_t length;
	bool published;
};

class PushRegion : public Ring, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(PushRegion, OnlyRegionsInsideTheAreaArePublished)
{
	make(100, 4);
	ringbuffer_wbuf w{nullptr, GetParam().length, GetParam().offset};
	ringbuffer_push_unit(rb, &w);
	ringbuffer_unit_info info{};
	int rc = ringbuffer_get_latest_unit(&reader, &info);
	EXPECT_EQ(rc, GetParam().published ? 0 : RINGBUFFER_ERR_NO_UNIT);
	if (rc == 0)
		held.push_back(info);
}

INSTANTIATE_TEST_SUITE_P(Regions, PushRegion, ::testing::Values(
	OutsideCase{0, 100, true}, OutsideCase{99, 1, true}, OutsideCase{100, 0, true},
	OutsideCase{100, 1, false}, OutsideCase{50, 51, false}, OutsideCase{101, 0, false},
	OutsideCase{10, 0xFFFFFFFFu, false}, OutsideCase{0xFFFFFFF0u, 0x20, false}));

// ---- callbacks ------------------------------------------------------------

std::vector<int> calls;
void record_a(void *arg) { calls.push_back(*static_cast<int *>(arg)); }
void record_b(void *arg) { calls.push_back(*static_cast<int *>(arg) + 100); }

TEST_F(Ring, PushCallbacksRunNewestFirstAndOncePerFunction)
{
	make(100, 4);
	int one = 1, two = 2;
	calls.clear();
	ASSERT_EQ(ringbuffer_register_push_cb(rb, record_a, &one), 0);
	ASSERT_EQ(ringbuffer_register_push_cb(rb, record_b, &one), 0);
	EXPECT_EQ(ringbuffer_register_push_cb(rb, record_a, &two), -1);
	publish(10);
	EXPECT_EQ(calls, (std::vector<int>{101, 1}));
	EXPECT_EQ(ringbuffer_unregister_push_cb(rb, record_b), 0);
	EXPECT_EQ(ringbuffer_unregister_push_cb(rb, record_b), -1);
	publish(10);
	EXPECT_EQ(calls, (std::vector<int>{101, 1, 1}));
	hold_latest(); // a successful fetch runs no latest callback
	EXPECT_EQ(calls.size(), 3u);
}

TEST_F(Ring, LatestCallbacksRunOnlyWhenNoUnit)
{
	make(100, 4);
	int one = 1;
	calls.clear();
	ASSERT_EQ(ringbuffer_register_latest_cb(rb, record_a, &one), 0);
	EXPECT_EQ(ringbuffer_register_latest_cb(rb, record_a, nullptr), -1);
	ringbuffer_unit_info info{};
	EXPECT_EQ(ringbuffer_get_latest_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
	EXPECT_EQ(calls, std::vector<int>{1});
	publish(10);
	hold_latest();
	EXPECT_EQ(calls.size(), 1u);
	// The registration is left in place: destroy releases it.
}

// A latest callback may remove any entry of the list being walked.
struct Unregistering {
	ringbuffer *rb;
	int runs;
};
Unregistering unregistering;
void count_run(void *) { unregistering.runs++; }
void remove_next_and_self(void *)
{
	unregistering.runs++;
	EXPECT_EQ(ringbuffer_unregister_latest_cb(unregistering.rb, count_run), 0);
	EXPECT_EQ(ringbuffer_unregister_latest_cb(unregistering.rb, remove_next_and_self), 0);
}

TEST_F(Ring, LatestCallbackMayUnregisterDuringTheWalk)
{
	make(100, 4);
	unregistering = {rb, 0};
	ASSERT_EQ(ringbuffer_register_latest_cb(rb, count_run, nullptr), 0);
	ASSERT_EQ(ringbuffer_register_latest_cb(rb, remove_next_and_self, nullptr), 0);
	ringbuffer_unit_info info{};
	EXPECT_EQ(ringbuffer_get_latest_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
	EXPECT_EQ(unregistering.runs, 1);
	EXPECT_EQ(ringbuffer_get_latest_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
	EXPECT_EQ(unregistering.runs, 1);
}

// ---- life cycle -----------------------------------------------------------

TEST(RingLife, DestroyWithReaderAttachedKeepsTheMemoryUntilDetach)
{
	ringbuffer *old_rb = ringbuffer_create(kKey, 64, 2);
	ASSERT_NE(old_rb, nullptr);
	EXPECT_EQ(ringbuffer_create(kKey, 64, 2), nullptr);
	ASSERT_EQ(ringbuffer_register_latest_cb(old_rb, record_a, nullptr), 0);
	ringbuffer_reader old_reader{};
	ASSERT_EQ(ringbuffer_attach(kKey, &old_reader), 0);
	ringbuffer_wbuf w{};
	ASSERT_EQ(ringbuffer_get_empty_buffer(old_rb, 8, &w), 0);
	ringbuffer_push_unit(old_rb, &w);
	ringbuffer_unit_info info{};
	ASSERT_EQ(ringbuffer_get_latest_unit(&old_reader, &info), 0);

	ringbuffer_destroy(old_rb);
	ringbuffer *new_rb = ringbuffer_create(kKey, 32, 1);
	ASSERT_NE(new_rb, nullptr);
	ringbuffer_reader new_reader{};
	ASSERT_EQ(ringbuffer_attach(kKey, &new_reader), 0);
	EXPECT_EQ(new_reader.rb, new_rb);

	ringbuffer_unit_info other{};
	EXPECT_EQ(ringbuffer_get_latest_unit(&old_reader, &other), RINGBUFFER_ERR_DESTROYED);
	EXPECT_EQ(ringbuffer_get_next_unit(&old_reader, &other), RINGBUFFER_ERR_DESTROYED);
	EXPECT_EQ(ringbuffer_get_current_unit(&old_reader, &other), RINGBUFFER_ERR_DESTROYED);
	EXPECT_EQ(ringbuffer_put_unit(&old_reader, &info), 0);
	ringbuffer_detach(&old_reader); // releases the old buffer (LeakSanitizer checks)

	ringbuffer_detach(&new_reader); // alive: stays
	ringbuffer_reader again{};
	EXPECT_EQ(ringbuffer_attach(kKey, &again), 0);
	ringbuffer_detach(&again);
	ringbuffer_destroy(new_rb);
	EXPECT_EQ(ringbuffer_attach(kKey, &again), -1);
}

TEST(RingLife, AttachToUnknownKeyLeavesReaderUntouched)
{
	ringbuffer_reader reader{reinterpret_cast<ringbuffer *>(0x1234), 77, 3};
	EXPECT_EQ(ringbuffer_attach(-5, &reader), -1);
	EXPECT_EQ(reader.rb, reinterpret_cast<ringbuffer *>(0x1234));
	EXPECT_EQ(reader.seq, 77u);
	EXPECT_EQ(reader.index, 3u);
}

// ---- bad arguments ----------------------------------------------------------

struct CreateCase {
	uint32_t size;
	uint32_t count;
	bool ok;
};

class Create : public ::testing::TestWithParam<CreateCase> {};

TEST_P(Create, ChecksSizeAndCount)
{
	ringbuffer *rb = ringbuffer_create(kKey, GetParam().size, GetParam().count);
	EXPECT_EQ(rb != nullptr, GetParam().ok);
	ringbuffer_destroy(rb);
}

INSTANTIATE_TEST_SUITE_P(Args, Create, ::testing::Values(
	CreateCase{0, 4, false}, CreateCase{100, 0, false}, CreateCase{100, 65536, false},
	CreateCase{1, 1, true}, CreateCase{100, 65535, true}));

TEST_F(Ring, NullAndOutOfRangeArguments)
{
	make(100, 4);
	ringbuffer_wbuf w{};
	ringbuffer_unit_info info{};
	EXPECT_EQ(ringbuffer_get_empty_buffer(nullptr, 10, &w), RINGBUFFER_ERR_PARAM);
	EXPECT_EQ(ringbuffer_get_empty_buffer(rb, 10, nullptr), RINGBUFFER_ERR_PARAM);
	EXPECT_EQ(ringbuffer_get_empty_buffer(rb, 0, &w), RINGBUFFER_ERR_PARAM);
	ringbuffer_push_unit(nullptr, &w);
	ringbuffer_push_unit(rb, nullptr);
	ringbuffer_destroy(nullptr);
	ringbuffer_detach(nullptr);
	EXPECT_EQ(ringbuffer_attach(kKey, nullptr), RINGBUFFER_ERR_PARAM);

	using Fetch = int (*)(ringbuffer_reader *, ringbuffer_unit_info *);
	for (Fetch fetch : {ringbuffer_get_latest_unit, ringbuffer_get_next_unit,
			    ringbuffer_get_current_unit}) {
		EXPECT_EQ(fetch(nullptr, &info), RINGBUFFER_ERR_PARAM);
		EXPECT_EQ(fetch(&reader, nullptr), RINGBUFFER_ERR_PARAM);
	}
	EXPECT_EQ(ringbuffer_put_unit(nullptr, &info), RINGBUFFER_ERR_PARAM);
	EXPECT_EQ(ringbuffer_put_unit(&reader, nullptr), RINGBUFFER_ERR_PARAM);
	info.index = 4;
	EXPECT_EQ(ringbuffer_put_unit(&reader, &info), RINGBUFFER_ERR_PARAM);

	publish(10);
	ringbuffer_reader stray = reader;
	stray.index = 4;
	EXPECT_EQ(ringbuffer_get_next_unit(&stray, &info), RINGBUFFER_ERR_PARAM);
	EXPECT_EQ(ringbuffer_get_current_unit(&stray, &info), RINGBUFFER_ERR_PARAM);

	EXPECT_EQ(ringbuffer_register_push_cb(nullptr, record_a, nullptr), -1);
	EXPECT_EQ(ringbuffer_register_push_cb(rb, nullptr, nullptr), -1);
	EXPECT_EQ(ringbuffer_register_latest_cb(rb, nullptr, nullptr), -1);
	EXPECT_EQ(ringbuffer_unregister_push_cb(rb, record_a), -1);
	EXPECT_EQ(ringbuffer_unregister_latest_cb(nullptr, record_a), -1);
	EXPECT_EQ(ringbuffer_unregister_latest_cb(rb, nullptr), -1);
}

} // namespace
