// SPDX-License-Identifier: MIT
#include <utils/list.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Exercises the circular doubly linked list and the hash bucket list of utils/list.h by linking
// small nodes, applying one operation and comparing the order that results. Each Node embeds its
// link, and values() walks the links and gets back to the nodes through list_entry. The lists own
// nothing: nodes live in the fixture or on the test's stack, and gtest builds a new fixture for
// each test.
struct Node {
	list_head link;
	int value;
};

// A head and five nodes with values 1..5 that tests link as they need.
class ListTest : public ::testing::Test {
protected:
	list_head head;
	Node n[5];

	// Only the head becomes a valid, empty list. The node links stay unset, so a node must be
	// added before it is deleted or moved.
	void SetUp() override
	{
		INIT_LIST_HEAD(&head);
		for (int i = 0; i < 5; i++)
			n[i].value = i + 1;
	}
	// Appends the first count nodes, so fill(3) on an empty list gives 1, 2, 3. The count may not
	// exceed 5, and those nodes must not be linked already.
	void fill(int count)
	{
		for (int i = 0; i < count; i++)
			list_add_tail(&n[i].link, &head);
	}
	// Values walking forward, checking every back link on the way.
	static std::vector<int> values(list_head *h)
	{
		std::vector<int> out;
		for (list_head *p = h->next; p != h; p = p->next) {
			EXPECT_EQ(p->next->prev, p);
			out.push_back(list_entry(p, Node, link)->value);
		}
		// The loop checks the back link of each successor, which leaves out the first node; this
		// covers it, and the empty list too.
		EXPECT_EQ(h->next->prev, h);
		return out;
	}
};

using V = std::vector<int>;

TEST_F(ListTest, AddIsLifoAddTailIsFifo)
{
	for (int i = 0; i < 3; i++)
		list_add(&n[i].link, &head);
	EXPECT_EQ(values(&head), (V{3, 2, 1}));

	list_head tail;
	// Separate nodes are needed because n[0] to n[2] are still linked in head.
	Node m[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
	INIT_LIST_HEAD(&tail);
	for (auto &x : m)
		list_add_tail(&x.link, &tail);
	EXPECT_EQ(values(&tail), (V{1, 2, 3}));
}

TEST_F(ListTest, DelPoisonsAndDelInitReinitialises)
{
	fill(3);
	list_del(&n[1].link);
	EXPECT_EQ(values(&head), (V{1, 3}));
	// The removed node keeps fixed marker values instead of pointers, so it must be linked or
	// initialised again before any list call reads it.
	EXPECT_EQ(reinterpret_cast<uintptr_t>(n[1].link.next), 0x00100100u);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(n[1].link.prev), 0x00200200u);

	list_del_init(&n[0].link);
	EXPECT_EQ(values(&head), (V{3}));
	EXPECT_TRUE(list_empty(&n[0].link));
}

TEST_F(ListTest, ReplaceAndMove)
{
	fill(3);
	Node x{{}, 9};
	list_replace(&n[1].link, &x.link);
	EXPECT_EQ(values(&head), (V{1, 9, 3}));
	list_replace_init(&x.link, &n[1].link);
	EXPECT_EQ(values(&head), (V{1, 2, 3}));
	EXPECT_TRUE(list_empty(&x.link));

	list_move(&n[2].link, &head);
	EXPECT_EQ(values(&head), (V{3, 1, 2}));
	list_move_tail(&n[2].link, &head);
	EXPECT_EQ(values(&head), (V{1, 2, 3}));
}

TEST_F(ListTest, Predicates)
{
	EXPECT_EQ(list_empty(&head), 1);
	EXPECT_EQ(list_empty_careful(&head), 1);
	EXPECT_EQ(list_is_singular(&head), 0);
	fill(1);
	EXPECT_EQ(list_empty(&head), 0);
	EXPECT_EQ(list_is_singular(&head), 1);
	EXPECT_EQ(list_is_last(&n[0].link, &head), 1);
	list_add_tail(&n[1].link, &head);
	EXPECT_EQ(list_is_singular(&head), 0);
	EXPECT_EQ(list_is_last(&n[0].link, &head), 0);
	// A head caught half-way: next points home but prev does not.
	head.next = &head;
	// list_empty looks at next alone, while list_empty_careful also compares prev, which still
	// points at n[1].
	EXPECT_EQ(list_empty(&head), 1);
	EXPECT_EQ(list_empty_careful(&head), 0);
}

TEST_F(ListTest, RotateLeft)
{
	list_rotate_left(&head);
	EXPECT_TRUE(list_empty(&head));
	fill(1);
	list_rotate_left(&head);
	EXPECT_EQ(values(&head), (V{1}));
	list_add_tail(&n[1].link, &head);
	list_add_tail(&n[2].link, &head);
	// The first entry goes to the tail: 1, 2, 3 becomes 2, 3, 1.
	list_rotate_left(&head);
	EXPECT_EQ(values(&head), (V{2, 3, 1}));
}

struct CutCase {
	const char *name;
	int count; // entries in head's list
	int entry; // index of the cut entry, -1 for head itself, -2 for an outsider
	V moved;
	V kept;
	bool target_filled = false; // the target holds node 5 before the cut
};

class ListCutTest : public ListTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ListCutTest, CutPosition)
{
	const CutCase &c = GetParam();
	fill(c.count);
	Node outsider{{}, 7};
	list_head *entry = c.entry == -1   ? &head
			   : c.entry == -2 ? &outsider.link
					   : &n[c.entry].link;
	list_head cut;
	INIT_LIST_HEAD(&cut);
	if (c.target_filled)
		list_add(&n[4].link, &cut); // what a cut at the head must not keep
	list_cut_position(&cut, &head, entry);
	EXPECT_EQ(values(&cut), c.moved);
	EXPECT_EQ(values(&head), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Rules, ListCutTest,
			 ::testing::Values(CutCase{"EmptyList", 0, -1, {}, {}},
					   CutCase{"SingularOtherEntry", 1, -2, {}, {1}},
					   CutCase{"SingularThatEntry", 1, 0, {1}, {}},
					   CutCase{"EntryIsHead", 3, -1, {}, {1, 2, 3}, true},
					   CutCase{"SingularAtHead", 1, -1, {}, {1}, true},
					   CutCase{"Middle", 4, 1, {1, 2}, {3, 4}},
					   CutCase{"Last", 3, 2, {1, 2, 3}, {}}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(ListTest, Splices)
{
	list_head other;
	INIT_LIST_HEAD(&other);
	fill(2);
	// Empty source: nothing changes, in all four forms.
	list_splice(&other, &head);
	list_splice_tail(&other, &head);
	list_splice_init(&other, &head);
	list_splice_tail_init(&other, &head);
	EXPECT_EQ(values(&head), (V{1, 2}));
	EXPECT_TRUE(list_empty(&other));

	list_add_tail(&n[2].link, &other);
	list_add_tail(&n[3].link, &other);
	list_splice_init(&other, &head);
	EXPECT_EQ(values(&head), (V{3, 4, 1, 2}));
	EXPECT_TRUE(list_empty(&other));

	// Both nodes now sit in head and must leave it before they can join other again.
	list_del(&n[2].link);
	list_del(&n[3].link);
	list_add_tail(&n[2].link, &other);
	list_add_tail(&n[3].link, &other);
	list_splice_tail(&other, &head);
	EXPECT_EQ(values(&head), (V{1, 2, 3, 4}));
	EXPECT_EQ(other.next, &n[2].link); // left stale, as documented

	// The stale links lead into head's list, so adding to other without this reset would corrupt
	// it.
	INIT_LIST_HEAD(&other);
	list_add(&n[4].link, &other);
	list_splice_tail_init(&other, &head);
	EXPECT_EQ(values(&head), (V{1, 2, 3, 4, 5}));
	EXPECT_TRUE(list_empty(&other));
}

TEST(HlistTest, AddDeleteAndOrder)
{
	hlist_head bucket = {nullptr};
	hlist_node a, b, c, d;
	INIT_HLIST_NODE(&a);
	EXPECT_EQ(hlist_unhashed(&a), 1);
	hlist_del_init(&a); // unhashed: left alone
	EXPECT_EQ(a.next, nullptr);
	EXPECT_EQ(a.pprev, nullptr);

	hlist_add_head(&a, &bucket);
	EXPECT_EQ(a.next, nullptr);
	// pprev holds the address of whichever pointer leads to the node, here the bucket's first, so
	// deletion needs no bucket argument.
	EXPECT_EQ(a.pprev, &bucket.first);
	EXPECT_EQ(hlist_empty(&bucket), 0);

	hlist_add_before(&b, &a);    // b a
	hlist_add_after(&a, &c);     // b a c
	hlist_add_head(&d, &bucket); // d b a c
	std::vector<hlist_node *> order;
	for (hlist_node *p = bucket.first; p; p = p->next) {
		EXPECT_EQ(*p->pprev, p);
		order.push_back(p);
	}
	EXPECT_EQ(order, (std::vector<hlist_node *>{&d, &b, &a, &c}));

	hlist_del(&a);
	EXPECT_EQ(b.next, &c);
	EXPECT_EQ(c.pprev, &b.next);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(a.next), 0x00100100u);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(a.pprev), 0x00200200u);

	hlist_del_init(&d);
	EXPECT_EQ(bucket.first, &b);
	EXPECT_EQ(hlist_unhashed(&d), 1);

	hlist_head moved = {nullptr};
	hlist_move_list(&bucket, &moved);
	EXPECT_EQ(hlist_empty(&bucket), 1);
	EXPECT_EQ(moved.first, &b);
	// The first node's pprev must follow the move, or deleting it later would write to the old
	// bucket.
	EXPECT_EQ(b.pprev, &moved.first);
}

TEST(HlistTest, FakeNodeDeletesWithoutBucket)
{
	hlist_head bucket = {nullptr};
	hlist_node other, fake;
	hlist_add_head(&other, &bucket);
	INIT_HLIST_NODE(&fake);
	// Points pprev at the node's own next, so the node counts as hashed and hlist_del writes only
	// to the node itself.
	hlist_add_fake(&fake);
	EXPECT_EQ(hlist_unhashed(&fake), 0);
	hlist_del(&fake);
	EXPECT_EQ(bucket.first, &other);
	EXPECT_EQ(other.next, nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(fake.next), 0x00100100u);
}

} // namespace
