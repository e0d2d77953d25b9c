/* SPDX-License-Identifier: MIT */
/**
 * @file
 * Zero-copy ring buffer of variable-length units, for one producer thread
 * and any number of reader threads of the same process.
 *
 * The producer reserves a contiguous region of the buffer's byte area,
 * writes a unit into it in place and publishes it. Readers attach by key and
 * receive pointers into the area, never copies. A fetched unit stays intact
 * until the reader puts it back, and the producer never waits for readers:
 * it places new units around held ones (their bytes and their slots) and
 * overwrites everything else, so a reader that falls behind gets
 * RINGBUFFER_ERR_NO_UNIT and resynchronises with ringbuffer_get_latest_unit.
 * A reservation is refused only when every slot is held or no free run of
 * bytes is long enough.
 *
 * Producer: create, register callbacks, then repeat get_empty_buffer ->
 * write at wbuf.addr -> push_unit; finally destroy. Only one thread may
 * produce into a buffer: a second reservation before the push returns the
 * same region, and each reservation is published at most once.
 *
 * Reader: attach, get_latest_unit first, then get_next_unit repeatedly; put
 * every fetched unit back once with the info the fetch filled; on
 * RINGBUFFER_ERR_NO_UNIT call get_latest_unit again; finally detach.
 *
 * A buffer's memory lives until it has been destroyed and its last reader
 * has detached, whichever comes last; fetches after destroy fail with
 * RINGBUFFER_ERR_DESTROYED, puts still work.
 *
 * The calls keep little on the stack; a reader or producer thread's own
 * work decides its size. musl gives a new thread 128 KiB (glibc 8 MiB):
 * set more with pthread_attr_setstacksize where a thread needs it.
 */
#ifndef UTILS_RINGBUFFER_H
#define UTILS_RINGBUFFER_H

#include <stdint.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @name Result codes
 * torv_strerror (utils/error.h) gives their texts.
 * @{
 */
#define RINGBUFFER_ERR_PARAM (-10086)     /**< null or zero argument, slot out of range */
#define RINGBUFFER_ERR_NO_NEWER (-10087)  /**< the reader already has the newest unit */
#define RINGBUFFER_ERR_NO_UNIT (-10088)   /**< never filled, overwritten, or skipped */
#define RINGBUFFER_ERR_NO_SPACE (-10089)  /**< no free region (or slot) for the unit */
#define RINGBUFFER_ERR_DESTROYED (-10090) /**< the buffer has been destroyed */
/** @} */

/** A buffer, opaque: found by key, released by the library. */
struct ringbuffer;

/** Write descriptor: the reserved region. */
struct ringbuffer_wbuf {
	uint8_t *addr;   /**< first byte of the region */
	uint32_t length; /**< may be lowered before the push, never raised */
	uint32_t offset; /**< start of the region in the byte area */
};

/** Read descriptor of one fetched unit. */
struct ringbuffer_unit_info {
	uint32_t length;   /**< bytes of the unit */
	uint8_t *addr;     /**< valid until this info is put back */
	int32_t timestamp; /**< seconds since the epoch at the push */
	uint16_t index;    /**< slot; names the fetch to put back */
};

/** One attachment, owned by the reader. */
struct ringbuffer_reader {
	struct ringbuffer *rb; /**< the buffer attached to */
	uint32_t seq;          /**< sequence number of the unit fetched last */
	uint16_t index;        /**< slot of that unit */
};

/** A push or latest callback; arg is the value given when it was registered. */
typedef void (*ringbuffer_cb_fn)(void *arg);

/** A buffer of size bytes and count slots (1 to 65535) under key, which must
 * not be in use by a registered buffer. NULL on a zero or out-of-range
 * argument, a key in use, or out of memory. */
UTILS_API struct ringbuffer *ringbuffer_create(int32_t key, uint32_t size, uint32_t count);
/** Unregisters the buffer (its key is free again at once) and releases it now
 * or when its last reader detaches. NULL does nothing. */
UTILS_API void ringbuffer_destroy(struct ringbuffer *rb);

/** Reserves len contiguous bytes that no held unit covers and fills out.
 * Units the region covers are no longer available to readers, nor is the
 * unit in the slot the push will fill (the first slot after the newest
 * unit's that no reader holds). 0, RINGBUFFER_ERR_PARAM or
 * RINGBUFFER_ERR_NO_SPACE (len above the size, every fitting region blocked
 * by held units, or every slot held). */
UTILS_API int ringbuffer_get_empty_buffer(struct ringbuffer *rb, uint32_t len,
					  struct ringbuffer_wbuf *out);
/** Publishes the region (wbuf's offset and length) of the pending
 * reservation as the newest unit, then runs the push callbacks. A NULL
 * argument, a region that does not lie inside the byte area, or no pending
 * reservation (a reservation pushed a second time) publishes nothing. */
UTILS_API void ringbuffer_push_unit(struct ringbuffer *rb, const struct ringbuffer_wbuf *wbuf);

/** Callback lists, most recently registered first. A function may be on a
 * list once (whatever its arg). 0, or -1 for a NULL rb or fn, a duplicate,
 * out of memory, or (unregister) no such entry.
 * Push callbacks run inside ringbuffer_push_unit with the buffer locked:
 * they must not call any ringbuffer function on the same buffer, nor
 * (un)register latest callbacks on any buffer.
 * Latest callbacks run when ringbuffer_get_latest_unit finds no unit, after
 * the buffer is unlocked: they may call back into the buffer, including
 * (un)registering latest callbacks, destroying it and detaching its last
 * reader (the memory then goes once the walk is over). */
UTILS_API int ringbuffer_register_push_cb(struct ringbuffer *rb, ringbuffer_cb_fn fn, void *arg);
/** Adds a latest callback; as ringbuffer_register_push_cb. */
UTILS_API int ringbuffer_register_latest_cb(struct ringbuffer *rb, ringbuffer_cb_fn fn, void *arg);
/** Removes a push callback; as ringbuffer_register_push_cb. */
UTILS_API int ringbuffer_unregister_push_cb(struct ringbuffer *rb, ringbuffer_cb_fn fn);
/** Removes a latest callback; as ringbuffer_register_push_cb. */
UTILS_API int ringbuffer_unregister_latest_cb(struct ringbuffer *rb, ringbuffer_cb_fn fn);

/** Attaches reader to the registered buffer with key, at no unit yet.
 * 0, RINGBUFFER_ERR_PARAM for a NULL reader, -1 when no buffer has the key
 * (reader untouched). */
UTILS_API int ringbuffer_attach(int32_t key, struct ringbuffer_reader *reader);
/** Ends the attachment; reader->rb must not be used afterwards. */
UTILS_API void ringbuffer_detach(struct ringbuffer_reader *reader);

/* Fetches: each success fills info and must be balanced by exactly one
 * ringbuffer_put_unit with that info. */
/** The newest unit; balance a success with one ringbuffer_put_unit. 0, RINGBUFFER_ERR_PARAM, RINGBUFFER_ERR_NO_UNIT (none:
 * the latest callbacks have run), RINGBUFFER_ERR_DESTROYED. */
UTILS_API int ringbuffer_get_latest_unit(struct ringbuffer_reader *reader,
					 struct ringbuffer_unit_info *info);
/** The unit after the reader's last one; balance a success with one
 * ringbuffer_put_unit. 0, RINGBUFFER_ERR_PARAM,
 * RINGBUFFER_ERR_NO_NEWER, RINGBUFFER_ERR_NO_UNIT (the reader fell behind),
 * RINGBUFFER_ERR_DESTROYED. */
UTILS_API int ringbuffer_get_next_unit(struct ringbuffer_reader *reader,
				       struct ringbuffer_unit_info *info);
/** The reader's last unit again; balance a success with one
 * ringbuffer_put_unit. 0, RINGBUFFER_ERR_PARAM,
 * RINGBUFFER_ERR_NO_UNIT, RINGBUFFER_ERR_DESTROYED. */
UTILS_API int ringbuffer_get_current_unit(struct ringbuffer_reader *reader,
					  struct ringbuffer_unit_info *info);
/** Gives one fetch back. 0, or RINGBUFFER_ERR_PARAM for a NULL argument, an
 * index out of range, or a slot with no outstanding fetch. */
UTILS_API int ringbuffer_put_unit(struct ringbuffer_reader *reader,
				  const struct ringbuffer_unit_info *info);

#ifdef __cplusplus
}
#endif

#endif
