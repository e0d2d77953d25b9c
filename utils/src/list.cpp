// SPDX-License-Identifier: MIT
// Intrusive list operations, out of line so that other libraries link them.
#include <utils/list.h>

namespace {

// Both ends arrive as arguments, read before any link changes. On an empty list prev and next are
// both the head, which then points at entry in both directions.
inline void link_between(list_head *entry, list_head *prev, list_head *next)
{
	next->prev = entry;
	entry->next = next;
	entry->prev = prev;
	prev->next = entry;
}

// Leaves entry's own pointers stale, so callers poison, reset or relink them afterwards. A
// self-linked entry passes through unchanged.
inline void unlink(list_head *entry)
{
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
}

// Inserts the entries of a non-empty list between prev and next.
inline void splice_between(const list_head *list, list_head *prev, list_head *next)
{
	list_head *first = list->next;
	list_head *last = list->prev;

	first->prev = prev;
	prev->next = first;
	last->next = next;
	next->prev = last;
}

} // namespace

extern "C" {

// An empty list is a head linked to itself, so the other operations need no null checks.
void INIT_LIST_HEAD(list_head *list)
{
	list->next = list;
	list->prev = list;
}

void list_add(list_head *new_entry, list_head *head)
{
	link_between(new_entry, head, head->next);
}

void list_add_tail(list_head *new_entry, list_head *head)
{
	link_between(new_entry, head->prev, head);
}

void list_del(list_head *entry)
{
	unlink(entry);
	entry->next = static_cast<list_head *>(LIST_POISON1);
	entry->prev = static_cast<list_head *>(LIST_POISON2);
}

void list_del_init(list_head *entry)
{
	unlink(entry);
	INIT_LIST_HEAD(entry);
}

void list_replace(list_head *old, list_head *new_entry)
{
	new_entry->next = old->next;
	// The order lets a self-linked old work: this write sets old->prev to new_entry, the next two
	// lines read that back, and new_entry ends up linked to itself as an empty list.
	new_entry->next->prev = new_entry;
	new_entry->prev = old->prev;
	new_entry->prev->next = new_entry;
}

void list_replace_init(list_head *old, list_head *new_entry)
{
	list_replace(old, new_entry);
	INIT_LIST_HEAD(old);
}

void list_move(list_head *entry, list_head *head)
{
	// Unlinking comes first so that head's neighbours are read without entry among them, even if
	// it was already at the front.
	unlink(entry);
	list_add(entry, head);
}

void list_move_tail(list_head *entry, list_head *head)
{
	unlink(entry);
	list_add_tail(entry, head);
}

int list_is_last(const list_head *entry, const list_head *head)
{
	return entry->next == head;
}

int list_empty(const list_head *head)
{
	return head->next == head;
}

int list_empty_careful(const list_head *head)
{
	const list_head *next = head->next;

	return next == head && next == head->prev;
}

void list_rotate_left(list_head *head)
{
	// With A B C the first entry goes to the tail, giving B C A.
	if (!list_empty(head))
		list_move_tail(head->next, head);
}

int list_is_singular(const list_head *head)
{
	// First and last also match on an empty list, where both are the head, hence the first test.
	return !list_empty(head) && head->next == head->prev;
}

// Moves the entries from the first through entry into list, overwriting its old links. Cutting A B
// C at B leaves A B in list and C in head.
void list_cut_position(list_head *list, list_head *head, list_head *entry)
{
	if (list_empty(head))
		return;
	if (list_is_singular(head) && head->next != entry && head != entry)
		return;
	if (entry == head) {
		INIT_LIST_HEAD(list);
		return;
	}
	list_head *rest = entry->next;

	list->next = head->next;
	list->next->prev = list;
	list->prev = entry;
	entry->next = list;
	// If entry was the last one, rest is head itself, and these two writes make head empty.
	head->next = rest;
	rest->prev = head;
}

void list_splice(const list_head *list, list_head *head)
{
	// An empty list's next is its own head, which would otherwise be spliced in as an entry. After
	// a splice, list still points at the moved entries.
	if (!list_empty(list))
		splice_between(list, head, head->next);
}

void list_splice_tail(list_head *list, list_head *head)
{
	if (!list_empty(list))
		splice_between(list, head->prev, head);
}

void list_splice_init(list_head *list, list_head *head)
{
	if (!list_empty(list)) {
		splice_between(list, head, head->next);
		INIT_LIST_HEAD(list);
	}
}

void list_splice_tail_init(list_head *list, list_head *head)
{
	if (!list_empty(list)) {
		splice_between(list, head->prev, head);
		INIT_LIST_HEAD(list);
	}
}

void INIT_HLIST_NODE(hlist_node *node)
{
	node->next = nullptr;
	node->pprev = nullptr;
}

int hlist_unhashed(const hlist_node *node)
{
	return node->pprev == nullptr;
}

int hlist_empty(const hlist_head *head)
{
	return head->first == nullptr;
}

// pprev holds the address of whichever pointer leads to the node, the head's first or a
// predecessor's next, so removal needs no head and no special case for the first node.
static void hlist_unlink(hlist_node *node)
{
	*node->pprev = node->next;
	if (node->next)
		node->next->pprev = node->pprev;
}

void hlist_del(hlist_node *node)
{
	hlist_unlink(node);
	node->next = static_cast<hlist_node *>(LIST_POISON1);
	node->pprev = static_cast<hlist_node **>(LIST_POISON2);
}

void hlist_del_init(hlist_node *node)
{
	// An unhashed node has a null pprev, which the unlink would write through.
	if (hlist_unhashed(node))
		return;
	hlist_unlink(node);
	INIT_HLIST_NODE(node);
}

void hlist_add_head(hlist_node *node, hlist_head *head)
{
	node->next = head->first;
	if (node->next)
		node->next->pprev = &node->next;
	head->first = node;
	node->pprev = &head->first;
}

void hlist_add_before(hlist_node *new_node, hlist_node *pos)
{
	new_node->pprev = pos->pprev;
	new_node->next = pos;
	pos->pprev = &new_node->next;
	*new_node->pprev = new_node;
}

void hlist_add_after(hlist_node *pos, hlist_node *new_node)
{
	new_node->next = pos->next;
	pos->next = new_node;
	new_node->pprev = &pos->next;
	if (new_node->next)
		new_node->next->pprev = &new_node->next;
}

// Pointing pprev at the node's own next makes it count as hashed, and a later deletion only writes
// within the node.
void hlist_add_fake(hlist_node *node)
{
	node->pprev = &node->next;
}

void hlist_move_list(hlist_head *old, hlist_head *new_head)
{
	new_head->first = old->first;
	if (new_head->first)
		new_head->first->pprev = &new_head->first;
	old->first = nullptr;
}

} // extern "C"
