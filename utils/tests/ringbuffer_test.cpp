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

// clang-format off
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
	// A held slot is passed over; only with every slot held is there no room.
	PlacementCase{"oldest_slot_held", 100, 2,
		{{Op::Push, 10, 0}, {Op::Hold}, {Op::Push, 10, 10}, {Op::Reserve, 10, 20}}},
	PlacementCase{"every_slot_held", 100, 2,
		{{Op::Push, 10, 0}, {Op::Hold}, {Op::Push, 10, 10}, {Op::Hold},
		 {Op::Reserve, 10, kNoSpace}}},
	PlacementCase{"single_slot_held", 100, 1,
		{{Op::Push, 10, 0}, {Op::Hold}, {Op::Reserve, 10, kNoSpace}}},
	PlacementCase{"single_slot_free_again", 100, 1,
		{{Op::Push, 10, 0}, {Op::Push, 10, 10}, {Op::Reserve, 85, 0}}}));
// clang-format on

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

INSTANTIATE_TEST_SUITE_P(Counts, FirstNext,
			 ::testing::Values(FirstNextCase{1, 0},
					   FirstNextCase{2, RINGBUFFER_ERR_NO_UNIT},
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
	publish(40);               // 60..100, the reader's next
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

// An empty unit at a reservation's edge is withdrawn too, unless it is
// held: it has no bytes to lose.
TEST_F(Ring, EmptyUnitAtReservationEdgeIsWithdrawnUnlessHeld)
{
	make(100, 8);
	publish(50);
	publish(10, 0); // empty unit at 50
	hold_latest();
	ASSERT_EQ(reserve(10), 50);
	ringbuffer_unit_info info{};
	ASSERT_EQ(ringbuffer_get_current_unit(&reader, &info), 0);
	held.push_back(info);
	for (auto &h : held)
		ASSERT_EQ(ringbuffer_put_unit(&reader, &h), 0);
	held.clear();
	ASSERT_EQ(reserve(10), 50);
	EXPECT_EQ(ringbuffer_get_current_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
}

// The same at the end edge: the reservation ends where the empty unit sits.
TEST_F(Ring, EmptyUnitAtReservationEndIsWithdrawn)
{
	make(100, 8);
	publish(30);    // 0..30
	publish(10, 0); // empty unit at 30
	hold_latest();  // held, so the next reservation, starting at 30, keeps it
	ASSERT_EQ(publish(60), 30);
	ASSERT_EQ(ringbuffer_put_unit(&reader, &held.back()), 0);
	held.clear();
	ASSERT_EQ(reserve(30), 0); // wraps: 0..30
	ringbuffer_unit_info info{};
	EXPECT_EQ(ringbuffer_get_current_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
}

// ---- holder patterns: what the producer and each reader see ---------------

// Two readers, A and B, on one buffer. Every unit is filled with its own
// number; after every step each unit a reader still holds must still carry
// its number, so an overwrite of a held unit fails the step it happens in.
enum class Act {
	Publish,      // reserve and push 10 bytes (expect: 0 or the error)
	PublishEmpty, // reserve 10 bytes, push 0
	PushAgain,    // push the last reservation once more
	Latest,       // fetch (expect: result; seq: the unit's number on success)
	Next,
	Current,
	PutNewest, // put back the reader's most recent fetch
	PutOldest,
};

enum Who { A, B };

struct Move {
	Act act;
	Who who = A;
	int expect = 0;
	uint32_t seq = 0;
};

struct HolderCase {
	const char *name;
	uint32_t size, count;
	std::vector<Move> moves;
};

std::ostream &operator<<(std::ostream &os, const HolderCase &c)
{
	return os << c.name;
}

class Holders : public ::testing::TestWithParam<HolderCase> {
protected:
	ringbuffer *rb = nullptr;
	ringbuffer_reader readers[2]{};
	std::vector<std::pair<ringbuffer_unit_info, uint8_t>> held[2]; // with its number
	ringbuffer_wbuf last{};
	uint32_t pushed = 0;

	void SetUp() override
	{
		rb = ringbuffer_create(kKey, GetParam().size, GetParam().count);
		ASSERT_NE(rb, nullptr);
		for (auto &r : readers)
			ASSERT_EQ(ringbuffer_attach(kKey, &r), 0);
	}
	void TearDown() override
	{
		for (int who : {A, B})
			for (auto &h : held[who])
				EXPECT_EQ(ringbuffer_put_unit(&readers[who], &h.first), 0);
		ringbuffer_destroy(rb);
		for (auto &r : readers)
			ringbuffer_detach(&r);
	}
	int publish(uint32_t length)
	{
		int rc = ringbuffer_get_empty_buffer(rb, 10, &last);
		if (rc != 0)
			return rc;
		std::memset(last.addr, static_cast<uint8_t>(++pushed), 10);
		last.length = length;
		ringbuffer_push_unit(rb, &last);
		return 0;
	}
	void fetch(const Move &m, int (*how)(ringbuffer_reader *, ringbuffer_unit_info *))
	{
		ringbuffer_unit_info info{};
		int rc = how(&readers[m.who], &info);
		ASSERT_EQ(rc, m.expect);
		if (rc != 0)
			return;
		EXPECT_EQ(readers[m.who].seq, m.seq);
		held[m.who].push_back({info, static_cast<uint8_t>(m.seq)});
	}
	void put(Who who, bool newest)
	{
		ASSERT_FALSE(held[who].empty());
		auto at = newest ? held[who].end() - 1 : held[who].begin();
		ASSERT_EQ(ringbuffer_put_unit(&readers[who], &at->first), 0);
		held[who].erase(at);
	}
	void expect_held_intact()
	{
		for (int who : {A, B})
			for (auto &[info, number] : held[who])
				for (uint32_t i = 0; i < info.length; i++)
					ASSERT_EQ(info.addr[i], number)
						<< "reader " << who << " unit " << +number;
	}
};

TEST_P(Holders, HeldUnitsStayIntactAndTheProducerGoesOn)
{
	const auto &moves = GetParam().moves;
	for (size_t i = 0; i < moves.size(); i++) {
		SCOPED_TRACE(i);
		const Move &m = moves[i];
		switch (m.act) {
		case Act::Publish:
			EXPECT_EQ(publish(10), m.expect);
			break;
		case Act::PublishEmpty:
			EXPECT_EQ(publish(0), m.expect);
			break;
		case Act::PushAgain:
			ringbuffer_push_unit(rb, &last);
			break;
		case Act::Latest:
			fetch(m, ringbuffer_get_latest_unit);
			break;
		case Act::Next:
			fetch(m, ringbuffer_get_next_unit);
			break;
		case Act::Current:
			fetch(m, ringbuffer_get_current_unit);
			break;
		case Act::PutNewest:
		case Act::PutOldest:
			put(m.who, m.act == Act::PutNewest);
			break;
		}
		if (HasFatalFailure())
			return;
		expect_held_intact();
	}
}

constexpr int kNoUnit = RINGBUFFER_ERR_NO_UNIT;

// Moves of a reader that takes the next unit at once and puts it back.
std::vector<Move> publish_and_follow(Who who, uint32_t from, uint32_t to)
{
	std::vector<Move> moves;
	for (uint32_t seq = from; seq <= to; seq++) {
		moves.push_back({Act::Publish});
		moves.push_back({Act::Next, who, 0, seq});
		moves.push_back({Act::PutNewest, who});
	}
	return moves;
}

std::vector<Move> join(std::initializer_list<std::vector<Move>> parts)
{
	std::vector<Move> all;
	for (auto &part : parts)
		all.insert(all.end(), part.begin(), part.end());
	return all;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Patterns, Holders, ::testing::Values(
	// A reads unit 1 and stops; B follows every push. When unit 2's slot
	// is reused, A has fallen a lap behind: no unit, then the newest.
	HolderCase{"one_lap_behind", 1000, 4, join({
		{{Act::Publish}, {Act::Latest, A, 0, 1}, {Act::PutNewest, A},
		 {Act::Latest, B, 0, 1}, {Act::PutNewest, B}},
		publish_and_follow(B, 2, 5),
		{{Act::Next, A, 0, 2}, {Act::PutNewest, A}},
		publish_and_follow(B, 6, 9),
		{{Act::Next, A, kNoUnit}, {Act::Latest, A, 0, 9}}})},
	// A keeps unit 1 while it fetches newer ones: the producer passes over
	// its slot lap after lap, and neither A nor B misses a unit.
	HolderCase{"holds_old_unit_while_fetching_newer", 1000, 4, join({
		{{Act::Publish}, {Act::Latest, A, 0, 1}, {Act::Latest, B, 0, 1},
		 {Act::PutNewest, B}},
		join({publish_and_follow(B, 2, 2), {{Act::Next, A, 0, 2}, {Act::PutNewest, A}}}),
		join({publish_and_follow(B, 3, 3), {{Act::Next, A, 0, 3}, {Act::PutNewest, A}}}),
		join({publish_and_follow(B, 4, 4), {{Act::Next, A, 0, 4}, {Act::PutNewest, A}}}),
		join({publish_and_follow(B, 5, 5), {{Act::Next, A, 0, 5}, {Act::PutNewest, A}}}),
		join({publish_and_follow(B, 6, 6), {{Act::Next, A, 0, 6}, {Act::PutNewest, A}}}),
		join({publish_and_follow(B, 7, 7), {{Act::Next, A, 0, 7}, {Act::PutNewest, A}}}),
		join({publish_and_follow(B, 8, 8), {{Act::Next, A, 0, 8}, {Act::PutNewest, A}}}),
		{{Act::PutOldest, A}}})},
	// Only when every slot is held is a reservation refused; readers still
	// fetch, and one put makes room again.
	HolderCase{"every_slot_held", 1000, 3, {
		{Act::Publish}, {Act::Latest, A, 0, 1}, {Act::Publish}, {Act::Next, A, 0, 2},
		{Act::Publish}, {Act::Next, A, 0, 3},
		{Act::Publish, A, RINGBUFFER_ERR_NO_SPACE},
		{Act::Latest, B, 0, 3}, {Act::PutNewest, B},
		{Act::PutOldest, A}, {Act::Publish}, {Act::Next, A, 0, 4},
		{Act::Publish, A, RINGBUFFER_ERR_NO_SPACE}}},
	// A held unit of length 0 covers no bytes and blocks no slot.
	HolderCase{"empty_unit_held", 1000, 2, join({
		{{Act::PublishEmpty}, {Act::Latest, A, 0, 1}, {Act::Latest, B, 0, 1},
		 {Act::PutNewest, B}},
		publish_and_follow(B, 2, 7),
		{{Act::Current, A, 0, 1}, {Act::PutNewest, A}, {Act::Next, A, kNoUnit}}})},
	// A's held unit 1 makes the producer pass over its slot for unit 5;
	// A puts it back and the reservation of unit 6 wraps over its bytes,
	// withdrawing it. B, still at unit 4, steps over that slot to unit 5.
	HolderCase{"reader_behind_a_passed_over_slot", 50, 4, join({
		{{Act::Publish}, {Act::Latest, A, 0, 1}, {Act::Latest, B, 0, 1}, {Act::PutNewest, B}},
		publish_and_follow(B, 2, 4),
		{{Act::Publish}, {Act::PutOldest, A}, {Act::Publish}, {Act::Current, A, kNoUnit},
		 {Act::Next, B, 0, 5}, {Act::Next, B, 0, 6}, {Act::Next, B, RINGBUFFER_ERR_NO_NEWER}}})},
	// A holds unit 4 (slot 0) and B unit 2 (slot 1): unit 5 goes to slot
	// 2. B puts back, so unit 6 reuses slot 1, before A's next unit. A
	// steps over that newer unit to unit 5, which is intact, then to 6.
	HolderCase{"next_unit_behind_a_reused_slot", 1000, 3, {
		{Act::Publish}, {Act::Publish}, {Act::Latest, B, 0, 2}, {Act::Publish},
		{Act::Publish}, {Act::Latest, A, 0, 4}, {Act::Publish}, {Act::PutOldest, B},
		{Act::Publish}, {Act::PutNewest, A}, {Act::Next, A, 0, 5}, {Act::Next, A, 0, 6},
		{Act::Next, A, RINGBUFFER_ERR_NO_NEWER}}},
	// A second push of one reservation publishes nothing: the next unit
	// gets the next number and no slot describes the region twice.
	HolderCase{"reservation_pushed_twice", 30, 2, {
		{Act::Publish}, {Act::Latest, A, 0, 1}, {Act::Publish}, {Act::PushAgain},
		{Act::Latest, B, 0, 2}, {Act::PutNewest, B},
		{Act::Publish}, {Act::Latest, B, 0, 3}, {Act::PutNewest, B},
		{Act::Publish}, {Act::Next, A, kNoUnit}, {Act::Current, A, 0, 1}}}));
// clang-format on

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

// A held unit stays intact while the producer keeps publishing around it,
// lap after lap, in the bytes and the slots it leaves free.
TEST_F(Ring, HeldUnitSurvivesTheProducerLapping)
{
	make(64, 4);
	publish(16);
	hold_latest();
	int published = 0;
	for (int i = 0; i < 40; i++)
		if (publish(16) >= 0)
			published++;
	EXPECT_EQ(published, 40);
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
	ringbuffer_wbuf w{};
	ASSERT_EQ(ringbuffer_get_empty_buffer(rb, 1, &w), 0);
	w.length = GetParam().length;
	w.offset = GetParam().offset;
	ringbuffer_push_unit(rb, &w);
	ringbuffer_unit_info info{};
	int rc = ringbuffer_get_latest_unit(&reader, &info);
	EXPECT_EQ(rc, GetParam().published ? 0 : RINGBUFFER_ERR_NO_UNIT);
	if (rc == 0)
		held.push_back(info);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Regions, PushRegion, ::testing::Values(
	OutsideCase{0, 100, true}, OutsideCase{99, 1, true}, OutsideCase{100, 0, true},
	OutsideCase{100, 1, false}, OutsideCase{50, 51, false}, OutsideCase{101, 0, false},
	OutsideCase{10, 0xFFFFFFFFu, false}, OutsideCase{0xFFFFFFF0u, 0x20, false}));
// clang-format on

// ---- callbacks ------------------------------------------------------------

std::vector<int> calls;
void record_a(void *arg)
{
	calls.push_back(*static_cast<int *>(arg));
}
void record_b(void *arg)
{
	calls.push_back(*static_cast<int *>(arg) + 100);
}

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
void count_run(void *)
{
	unregistering.runs++;
}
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

// The owner's latest callback may end the buffer: destroy it and detach
// its last reader. The rest of the walk still runs, on memory that lives
// until the walk is over.
struct Teardown {
	ringbuffer *rb;
	ringbuffer_reader *reader;
	int later_runs;
};
Teardown teardown;
void count_later(void *)
{
	teardown.later_runs++;
}
void destroy_and_detach(void *)
{
	ringbuffer_destroy(teardown.rb);
	ringbuffer_detach(teardown.reader);
}

TEST(RingLife, LatestCallbackMayDestroyAndDetachTheLastReader)
{
	ringbuffer *rb = ringbuffer_create(kKey, 64, 2);
	ASSERT_NE(rb, nullptr);
	ringbuffer_reader reader{};
	ASSERT_EQ(ringbuffer_attach(kKey, &reader), 0);
	teardown = {rb, &reader, 0};
	ASSERT_EQ(ringbuffer_register_latest_cb(rb, count_later, nullptr), 0);
	ASSERT_EQ(ringbuffer_register_latest_cb(rb, destroy_and_detach, nullptr), 0);
	ringbuffer_unit_info info{};
	EXPECT_EQ(ringbuffer_get_latest_unit(&reader, &info), RINGBUFFER_ERR_NO_UNIT);
	EXPECT_EQ(teardown.later_runs, 1);
	ringbuffer_reader again{};
	EXPECT_EQ(ringbuffer_attach(kKey, &again), -1); // LeakSanitizer: released
}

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

INSTANTIATE_TEST_SUITE_P(Args, Create,
			 ::testing::Values(CreateCase{0, 4, false}, CreateCase{100, 0, false},
					   CreateCase{100, 65536, false}, CreateCase{1, 1, true},
					   CreateCase{100, 65535, true}));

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
	for (Fetch fetch :
	     {ringbuffer_get_latest_unit, ringbuffer_get_next_unit, ringbuffer_get_current_unit}) {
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
