/* SPDX-License-Identifier: MIT */
/**
 * @file
 * Intrusive lists: a circular doubly linked list with a sentinel head, and
 * a hash-bucket list whose head is a single pointer. The link lives inside
 * the record; nothing here locks, allocates or frees.
 *
 * list_del and hlist_del poison the removed node (LIST_POISON1 in its first
 * pointer, LIST_POISON2 in its second): re-initialise or add it again before
 * any other operation touches it.
 */
#ifndef UTILS_LIST_H
#define UTILS_LIST_H

#include <stddef.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A node of a circular doubly linked list, and the sentinel head of one.
 * An empty list is a head whose next and prev point to itself. */
struct list_head {
	struct list_head *next; /**< the following node */
	struct list_head *prev; /**< the preceding node */
};

/** A node of a hash-bucket list. */
struct hlist_node {
	struct hlist_node *next; /**< the following node, NULL at the end */
	/** The pointer that points here; NULL while in no list (unhashed). */
	struct hlist_node **pprev;
};

/** The head of a hash bucket: a single pointer. */
struct hlist_head {
	struct hlist_node *first; /**< the first node, NULL when empty */
};

/** The first pointer of a node after list_del or hlist_del. */
#define LIST_POISON1 ((void *)0x00100100)
/** The second pointer of a node after list_del or hlist_del. */
#define LIST_POISON2 ((void *)0x00200200)

/** Makes list an empty list (or a node that is in no list). */
UTILS_API void INIT_LIST_HEAD(struct list_head *list);
/** Inserts new_entry right after head: repeated adds give last-in-first-out order. */
UTILS_API void list_add(struct list_head *new_entry, struct list_head *head);
/** Inserts new_entry right before head: repeated adds give first-in-first-out order. */
UTILS_API void list_add_tail(struct list_head *new_entry, struct list_head *head);
/** Unlinks entry and poisons it. */
UTILS_API void list_del(struct list_head *entry);
/** Unlinks entry and makes it an empty list. */
UTILS_API void list_del_init(struct list_head *entry);
/** new_entry takes old's place; old's own pointers are left as they were. */
UTILS_API void list_replace(struct list_head *old, struct list_head *new_entry);
/** As list_replace, then old becomes an empty list. */
UTILS_API void list_replace_init(struct list_head *old, struct list_head *new_entry);
/** Unlinks entry (no poison) and adds it after head. */
UTILS_API void list_move(struct list_head *entry, struct list_head *head);
/** Unlinks entry (no poison) and adds it before head. */
UTILS_API void list_move_tail(struct list_head *entry, struct list_head *head);
/** 1 when entry is the last of head's list, else 0. */
UTILS_API int list_is_last(const struct list_head *entry, const struct list_head *head);
/** 1 when the list is empty, else 0. */
UTILS_API int list_empty(const struct list_head *head);
/** 1 when the list is empty and head->next is also head->prev (no change
 * caught half-way on another processor), else 0. */
UTILS_API int list_empty_careful(const struct list_head *head);
/** Moves the first entry to the end; an empty list is left alone. */
UTILS_API void list_rotate_left(struct list_head *head);
/** 1 when the list has exactly one entry, else 0. */
UTILS_API int list_is_singular(const struct list_head *head);
/** Moves head's entries from the first up to and including entry into list,
 * which must be empty (its old contents are overwritten, not unlinked).
 * With entry == head, list becomes empty and head stays as it was. */
UTILS_API void list_cut_position(struct list_head *list, struct list_head *head,
				 struct list_head *entry);
/** Inserts list's entries, in order, right after head. list's own head is
 * left stale; the _init forms reset it. An empty list changes nothing. */
UTILS_API void list_splice(const struct list_head *list, struct list_head *head);
/** Inserts list's entries, in order, right before head; list is left stale. */
UTILS_API void list_splice_tail(struct list_head *list, struct list_head *head);
/** As list_splice, then list becomes empty. */
UTILS_API void list_splice_init(struct list_head *list, struct list_head *head);
/** As list_splice_tail, then list becomes empty. */
UTILS_API void list_splice_tail_init(struct list_head *list, struct list_head *head);

/** Makes node a node in no list (both pointers NULL). */
UTILS_API void INIT_HLIST_NODE(struct hlist_node *node);
/** 1 when node is in no list, else 0. */
UTILS_API int hlist_unhashed(const struct hlist_node *node);
/** 1 when the bucket is empty, else 0. */
UTILS_API int hlist_empty(const struct hlist_head *head);
/** Unlinks node, which must be hashed, and poisons it. */
UTILS_API void hlist_del(struct hlist_node *node);
/** Unlinks a hashed node and makes it unhashed; an unhashed node is left alone. */
UTILS_API void hlist_del_init(struct hlist_node *node);
/** Inserts node at the front of the bucket. */
UTILS_API void hlist_add_head(struct hlist_node *node, struct hlist_head *head);
/** Inserts new_node before pos, which must be in a list. */
UTILS_API void hlist_add_before(struct hlist_node *new_node, struct hlist_node *pos);
/** Inserts new_node after pos. Note the order: the node already in the list
 * comes first. */
UTILS_API void hlist_add_after(struct hlist_node *pos, struct hlist_node *new_node);
/** Marks node hashed without a bucket, so hlist_del touches no bucket. */
UTILS_API void hlist_add_fake(struct hlist_node *node);
/** Moves the whole bucket old to new_head; old becomes empty. */
UTILS_API void hlist_move_list(struct hlist_head *old, struct hlist_head *new_head);

/* Iteration helpers. The _safe forms read the successor before the body
 * runs, so the body may unlink the entry it visits. */
/* clang-format off */
/** The record of type that holds the link ptr in its field member. */
#define list_entry(ptr, type, member) \
	((type *)((char *)(ptr) - offsetof(type, member)))
/** Visits every node of head's list with pos; the body must not unlink pos. */
#define list_for_each(pos, head) \
	for ((pos) = (head)->next; (pos) != (head); (pos) = (pos)->next)
/** Visits every node with pos, n holding the next one: the body may unlink pos. */
#define list_for_each_safe(pos, n, head) \
	for ((pos) = (head)->next, (n) = (pos)->next; (pos) != (head); \
	     (pos) = (n), (n) = (pos)->next)
/** Visits every node of a bucket with pos, n holding the next one: the body
 * may unlink pos. */
#define hlist_for_each_safe(pos, n, head) \
	for ((pos) = (head)->first; (pos) && ((n) = (pos)->next, 1); (pos) = (n))
/* clang-format on */

#ifdef __cplusplus
}
#endif

#endif
