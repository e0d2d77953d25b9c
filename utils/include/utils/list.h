/* SPDX-License-Identifier: MIT */
/*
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

struct list_head {
	struct list_head *next;
	struct list_head *prev;
};

struct hlist_node {
	struct hlist_node *next;
	struct hlist_node **pprev; /* NULL while in no list (unhashed) */
};

struct hlist_head {
	struct hlist_node *first;
};

#define LIST_POISON1 ((void *)0x00100100)
#define LIST_POISON2 ((void *)0x00200200)

UTILS_API void INIT_LIST_HEAD(struct list_head *list);
UTILS_API void list_add(struct list_head *new_entry, struct list_head *head);
UTILS_API void list_add_tail(struct list_head *new_entry, struct list_head *head);
UTILS_API void list_del(struct list_head *entry);
UTILS_API void list_del_init(struct list_head *entry);
UTILS_API void list_replace(struct list_head *old, struct list_head *new_entry);
UTILS_API void list_replace_init(struct list_head *old, struct list_head *new_entry);
UTILS_API void list_move(struct list_head *entry, struct list_head *head);
UTILS_API void list_move_tail(struct list_head *entry, struct list_head *head);
UTILS_API int list_is_last(const struct list_head *entry, const struct list_head *head);
UTILS_API int list_empty(const struct list_head *head);
UTILS_API int list_empty_careful(const struct list_head *head);
UTILS_API void list_rotate_left(struct list_head *head);
UTILS_API int list_is_singular(const struct list_head *head);
/* Moves head's entries from the first up to and including entry into list,
 * which must be empty (its old contents are overwritten, not unlinked). */
UTILS_API void list_cut_position(struct list_head *list, struct list_head *head,
				 struct list_head *entry);
/* The splices leave list's own head stale; the _init forms reset it. */
UTILS_API void list_splice(const struct list_head *list, struct list_head *head);
UTILS_API void list_splice_tail(struct list_head *list, struct list_head *head);
UTILS_API void list_splice_init(struct list_head *list, struct list_head *head);
UTILS_API void list_splice_tail_init(struct list_head *list, struct list_head *head);

UTILS_API void INIT_HLIST_NODE(struct hlist_node *node);
UTILS_API int hlist_unhashed(const struct hlist_node *node);
UTILS_API int hlist_empty(const struct hlist_head *head);
UTILS_API void hlist_del(struct hlist_node *node);
UTILS_API void hlist_del_init(struct hlist_node *node);
UTILS_API void hlist_add_head(struct hlist_node *node, struct hlist_head *head);
UTILS_API void hlist_add_before(struct hlist_node *new_node, struct hlist_node *pos);
/* Note the order: the node already in the list comes first. */
UTILS_API void hlist_add_after(struct hlist_node *pos, struct hlist_node *new_node);
/* Marks node hashed without a bucket, so hlist_del touches no bucket. */
UTILS_API void hlist_add_fake(struct hlist_node *node);
UTILS_API void hlist_move_list(struct hlist_head *old, struct hlist_head *new_head);

/* Iteration helpers. The _safe forms read the successor before the body
 * runs, so the body may unlink the entry it visits. */
/* clang-format off */
#define list_entry(ptr, type, member) \
	((type *)((char *)(ptr) - offsetof(type, member)))
#define list_for_each(pos, head) \
	for ((pos) = (head)->next; (pos) != (head); (pos) = (pos)->next)
#define list_for_each_safe(pos, n, head) \
	for ((pos) = (head)->next, (n) = (pos)->next; (pos) != (head); \
	     (pos) = (n), (n) = (pos)->next)
#define hlist_for_each_safe(pos, n, head) \
	for ((pos) = (head)->first; (pos) && ((n) = (pos)->next, 1); (pos) = (n))
/* clang-format on */

#ifdef __cplusplus
}
#endif

#endif
