/* SPDX-License-Identifier: MIT */
/**
 * @file
 * The dms message bus: one handler per module id, callbacks attached to
 * message identifiers, neighbour discovery, routed sends and receives over a
 * netlink datagram socket of protocol NETLINK_DMS.
 *
 * Results: DMS_OK (0) on success, else one of the negative DMS_ERR_ codes
 * (dms_strerror gives each a text). Diagnostics go to standard output.
 *
 * Locks: inside one handler log_mutex may be held while mutex is taken,
 * never the reverse.
 *
 * Threads: any thread may send, attach and detach. A handler has one
 * receiving thread: only that thread calls dms_receive on it (normally its
 * event loop), since the message received is held in the handler itself.
 * Callbacks run on it with no bus lock held; they may send, attach, and
 * detach any record, their own included (it is freed once the callback
 * returns), and destroy their handler (its departure goes out at once, it
 * is closed and freed once the callback returns, and the later callbacks
 * of that message do not run). A callback must not receive on its own
 * handler: that dms_receive returns DMS_ERR_NO_MESSAGE and receives
 * nothing. A receive with its callbacks' frames is what the receiving
 * thread's stack must hold: musl gives a new thread 128 KiB (glibc 8 MiB),
 * enough for the bus itself (see utils/inetd.h).
 *
 * Module ids: any u32 but 0. The id is the netlink port of the bus socket,
 * and port 0 is the kernel's: a bind to 0 lets the kernel pick the port,
 * and a message to module 0 goes to the kernel side. A handler opened
 * with id 0 therefore never gets its own local deliveries: dms_send of an
 * identifier it attached sends that copy to the kernel side instead (and
 * fails where the protocol has no kernel socket).
 *
 * Senders are not authenticated: any local process that can open a socket
 * of the protocol can advertise, probe or send under any module id.
 */
#ifndef DMS_DMS_H
#define DMS_DMS_H

#include <dms/export.h>
#include <pthread.h>
#include <stdint.h>
#include <utils/list.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The netlink protocol of the bus. */
#define NETLINK_DMS 30

/**
 * @name Result codes
 * What the bus functions return; the values are fixed.
 * @{
 */
/** Success. */
#define DMS_OK 0
/** A socket or lock operation failed, a local delivery failed, a
 * delete-neighbour came from a module not in the table, or the message box
 * refused the identifier. */
#define DMS_ERR_FAIL (-1)
/** Invalid argument: a null handler, pointer or callback, an identifier
 * above 16 bits, a payload too long to pack. */
#define DMS_ERR_PARAM (-2)
/** The callback is already attached to that identifier. */
#define DMS_ERR_EXISTS (-3)
/** Out of memory. */
#define DMS_ERR_NO_MEMORY (-4)
/** Nothing was received (nothing queued, or the receive failed). */
#define DMS_ERR_NO_MESSAGE (-6)
/** Too long: a payload above DMS_MAX_PAYLOAD, a received message above
 * DMS_MAX_MSG_LEN, a length that does not match the header, or an
 * attachment whose advertise would not fit in one message. */
#define DMS_ERR_TOO_LONG (-7)
/** Wrong magic number or version, or a malformed advertise. */
#define DMS_ERR_FORMAT (-8)
/** Wrong CRC. */
#define DMS_ERR_CRC (-9)
/** A reserved identifier (1 to DMS_MID_RESERVED_MAX) once the handler is open. */
#define DMS_ERR_RESERVED (-12)
/** @} */

/**
 * @name Wire format
 * All fields in host byte order.
 * @{
 */
/** First field of every message. */
#define DMS_MAGIC 0x20180921u
/** The version field of every message. */
#define DMS_VERSION 1
/** Bytes of struct dms_msg_hdr. */
#define DMS_HDR_LEN 20
/** Bytes of the CRC-32 behind the payload. */
#define DMS_CRC_LEN 4
/** Bytes of a message with a payload of msg_len bytes. */
#define DMS_MSG_LEN(msg_len) ((msg_len) + DMS_HDR_LEN + DMS_CRC_LEN)
/** The longest payload. */
#define DMS_MAX_PAYLOAD 8192
/** The longest message. */
#define DMS_MAX_MSG_LEN DMS_MSG_LEN(DMS_MAX_PAYLOAD)
/** Bytes of the netlink header in front of every message. */
#define DMS_NLHDR_LEN 16
/** A message area: netlink header, then room for the longest message. */
#define DMS_AREA_LEN (DMS_NLHDR_LEN + DMS_MAX_MSG_LEN)
/** @} */

/**
 * @name Identifiers
 * 1-32 reserved multicast groups, 33-20480 routed to neighbours,
 * 20481-65535 private to the process.
 * @{
 */
/** Reserved: a module's list of identifiers, multicast to group 1. */
#define DMS_MID_ADVERTISE 1
/** Reserved: a module leaves the bus, multicast to group 2. */
#define DMS_MID_DELETE_NEIGHBOR 2
/** Reserved: asks the other modules for their advertise, group 3. */
#define DMS_MID_PROBE 3
/** The last reserved identifier. */
#define DMS_MID_RESERVED_MAX 32
/** Log records (struct msg_log_record) to the log collector. */
#define DMS_MID_LOG 34
/** The last identifier routed to neighbours. */
#define DMS_MID_BUS_MAX 20480
/** The last identifier: they travel in 16 bits. */
#define DMS_MID_MAX 65535
/** The module id of the log collector. */
#define DMS_LOG_MODULE_ID 5000
/** @} */

/** The first 20 bytes of a message; read and write it with memcpy, a
 * received message need not be aligned. */
struct dms_msg_hdr {
	uint32_t magic;    /**< DMS_MAGIC */
	uint16_t version;  /**< DMS_VERSION */
	uint16_t reserved; /**< zero */
	uint32_t src_id;   /**< the sender's module id */
	uint32_t dst_id;   /**< the addressed module id */
	uint16_t mid;      /**< message identifier */
	uint16_t msg_len;  /**< payload bytes */
};

struct dms_handler;

/** A callback attached to an identifier. payload lies in the handler's
 * receive area and is valid only during the call; src is the datagram's
 * netlink source port. The result is ignored. */
typedef int (*dms_callback)(struct dms_handler *handler, void *payload, uint32_t len, uint32_t src);

/** One attachment of a callback to an identifier. */
struct dms_event {
	struct list_head link; /**< in dms_handler.events */
	uint32_t mid;          /**< message identifier */
	int busy;              /**< runs of callback in progress */
	dms_callback callback; /**< what runs for mid */
};

/** A module that advertised identifiers to this handler. */
struct dms_neighbor {
	struct list_head link; /**< in dms_handler.neighbors */
	uint32_t id;           /**< its module id */
	uint32_t *mids;        /**< the identifiers it listens for, never 0 */
	uint32_t mid_count;    /**< entries of mids */
};

/** A handler: one module's place on the bus. Open it with
 * dms_create_handler; read it only through the getters and the
 * DMS_RX_MSG() family. */
struct dms_handler {
	int fd;                              /**< bus socket, bound to port id with groups */
	int ls_fd;                           /**< sends local deliveries to fd */
	uint32_t id;                         /**< the module id */
	uint32_t groups;                     /**< netlink group mask of fd */
	unsigned char rx_area[DMS_AREA_LEN]; /**< the message received last */
	struct list_head events;             /**< dms_event, newest first */
	int event_count;                     /**< entries of events */
	struct list_head neighbors;          /**< dms_neighbor, newest first */
	int neighbor_count;                  /**< entries of neighbors */
	/** Guards events, busy counts, groups, neighbors and tx_area. */
	pthread_mutex_t *mutex;
	unsigned char tx_area[DMS_AREA_LEN]; /**< where sends are packed */
	int log_fd;                          /**< sends log messages */
	/** Guards log_area; may be held while taking mutex. */
	pthread_mutex_t *log_mutex;
	unsigned char log_area[DMS_AREA_LEN]; /**< where log messages are packed */
};

/** The message received last, behind its netlink header. */
#define DMS_RX_MSG(h) ((h)->rx_area + DMS_NLHDR_LEN)
/** The message packed last for a send. */
#define DMS_TX_MSG(h) ((h)->tx_area + DMS_NLHDR_LEN)
/** The log message packed last. */
#define DMS_LOG_MSG(h) ((h)->log_area + DMS_NLHDR_LEN)

/** A fixed text for a result code: "success" for DMS_OK, a short
 * description for each DMS_ERR_ code, "unknown result code" for any other
 * value. Never NULL; any thread. */
DMS_API const char *dms_strerror(int code);

/**
 * @name Message format
 * msg points at the magic field of a message.
 * @{
 */
/** Writes every header field but reserved; the payload and the CRC stay
 * as they are. DMS_OK, or DMS_ERR_PARAM for a null msg. */
DMS_API int dms_msg_build_header(void *msg, uint32_t src_id, uint32_t dst_id, int mid, int msg_len);
/** Computes the CRC-32 over the message as its header's msg_len sizes it
 * and stores it behind the payload. DMS_OK, or DMS_ERR_PARAM for a null msg
 * or a header msg_len above DMS_MAX_PAYLOAD. */
DMS_API int dms_msg_set_crc(void *msg);
/** Checks a received message of recv_msg_len bytes. The 20 header bytes and
 * recv_msg_len bytes of msg must be readable and writable; the buffer is
 * left as it was. DMS_OK, DMS_ERR_PARAM, DMS_ERR_TOO_LONG (the length does
 * not match the header), DMS_ERR_FORMAT or DMS_ERR_CRC. */
DMS_API int dms_msg_sanity_check(void *msg, uint32_t recv_msg_len);
/** @} */

/** The transport's operations. msg points at a message with DMS_NLHDR_LEN
 * writable bytes in front of it and room for the padding behind it. A lock
 * is a heap mutex that init_mutex puts in a slot. */
typedef struct network_module {
	int (*network_init)(void);                            /**< see network_init() */
	int (*network_set_nonblocking)(int fd);               /**< see network_set_nonblocking() */
	int (*network_set_rcvbuf)(int fd, int size);          /**< see network_set_rcvbuf() */
	int (*network_set_sndtimeo)(int fd, unsigned int ms); /**< see network_set_sndtimeo() */
	int (*network_bind)(int fd, uint32_t port, uint32_t groups); /**< see network_bind() */
	/** see network_send() */
	int (*network_send)(int fd, void *msg, uint32_t len, uint32_t dst_pid, uint32_t dst_groups,
			    uint32_t sender_id);
	/** see network_receive() */
	int (*network_receive)(int fd, void *msg, uint32_t maxlen, uint32_t *recv_buflen,
			       uint32_t *src_pid);
	int (*network_release)(int fd); /**< see network_release() */
	/** Allocates a plain mutex into an empty slot; 0, or -1 for a null or
	 * filled slot or a failure (the slot is left as it was). */
	int (*init_mutex)(pthread_mutex_t **slot);
	/** Destroys and frees the slot's mutex, emptying it; 0, or -1 for a null
	 * or empty slot or a failure (the slot is left as it was). */
	int (*destroy_mutex)(pthread_mutex_t **slot);
	/** Locks; a null lock is refused with a message. */
	int (*send_mutex_lock)(pthread_mutex_t *lock);
	/** Unlocks; a null lock is refused with a message. */
	int (*send_mutex_unlock)(pthread_mutex_t *lock);
} network_module;

/** Every socket and lock operation of the library goes through this
 * table; replacing its slots (before the first handler opens) moves the
 * bus onto another transport, as libdms_usersock does. */
DMS_API extern network_module g_network_module;

/**
 * @name Transport
 * The netlink operations behind g_network_module. Each prints
 * "[func()]:[line]: what: errno text" and returns -1 on failure.
 * @{
 */
/** A netlink datagram socket of protocol NETLINK_DMS, or -1. */
DMS_API int network_init(void);
/** Adds O_NONBLOCK to the descriptor's flags; 0 or -1. */
DMS_API int network_set_nonblocking(int fd);
/** SO_RCVBUF of size bytes; 0 or -1. */
DMS_API int network_set_rcvbuf(int fd, int size);
/** SO_SNDTIMEO of ms milliseconds; 0 or -1. */
DMS_API int network_set_sndtimeo(int fd, unsigned int ms);
/** Binds to netlink port port with the group mask groups; 0 or -1. */
DMS_API int network_bind(int fd, uint32_t port, uint32_t groups);
/** Sends the message of len bytes (the message alone, at most
 * DMS_MAX_MSG_LEN) as one datagram to port dst_pid and the groups of
 * dst_groups, with sender_id in the netlink header; 0 or -1. */
DMS_API int network_send(int fd, void *msg, uint32_t len, uint32_t dst_pid, uint32_t dst_groups,
			 uint32_t sender_id);
/** Receives one datagram into msg (at most maxlen bytes) and stores the
 * header's nlmsg_len, which may exceed maxlen for a datagram that was cut
 * off, and the source port; 0, or -1 (without a message when nothing is
 * queued). */
DMS_API int network_receive(int fd, void *msg, uint32_t maxlen, uint32_t *recv_buflen,
			    uint32_t *src_pid);
/** Closes the descriptor; what close returned. */
DMS_API int network_release(int fd);
/** @} */

/** Opens a handler as module id: its sockets, locks and the three reserved
 * attachments, bound to port id, then advertises and probes. NULL when a
 * step failed (the step's message says which; nothing stays open), also
 * when another handler of this machine already has the id. */
DMS_API struct dms_handler *dms_create_handler(uint32_t id);
/** Announces the departure (delete-neighbour), closes the handler and frees
 * it; NULL is ignored. The caller makes sure no other thread is inside an
 * operation on it. From one of its callbacks, the departure goes out at
 * once and the handler is closed and freed when the callback returns. */
DMS_API void dms_destroy_handler(struct dms_handler *handler);
/** Attaches callback to mid and advertises the handler's new list. DMS_OK,
 * DMS_ERR_PARAM, DMS_ERR_EXISTS, DMS_ERR_NO_MEMORY, DMS_ERR_TOO_LONG (the
 * advertise would exceed DMS_MAX_PAYLOAD: at most DMS_MAX_PAYLOAD / 4
 * records, the three reserved ones included) or DMS_ERR_RESERVED. */
DMS_API int dms_attach_event(struct dms_handler *handler, uint32_t mid, dms_callback callback);
/** Detaches callback from mid. Waits while the record's callback runs on
 * another thread; from inside that callback it retires the record at once.
 * DMS_OK (also when nothing matched), DMS_ERR_PARAM or DMS_ERR_RESERVED. */
DMS_API int dms_detach_event(struct dms_handler *handler, uint32_t mid, dms_callback callback);

/** Routed send: to the handler's own callbacks when it attached mid, and
 * for mid up to DMS_MID_BUS_MAX to every neighbour that advertised it.
 * payload may be NULL (an empty message). DMS_OK (also when nobody
 * listens), DMS_ERR_PARAM, DMS_ERR_TOO_LONG, or DMS_ERR_FAIL when a copy
 * could not be sent (the other listeners still get theirs). */
DMS_API int dms_send(struct dms_handler *handler, uint32_t mid, const void *payload, uint32_t mlen);
/** Sends one message through sock (normally dms_get_sockfd) to module
 * dst_id. DMS_OK, DMS_ERR_PARAM, DMS_ERR_TOO_LONG or DMS_ERR_FAIL. */
DMS_API int dms_sendto(struct dms_handler *handler, int sock, uint32_t mid, const void *payload,
		       uint32_t mlen, uint32_t dst_id);
/** As dms_sendto through the log area (sock normally dms_get_log_sockfd).
 * For mid up to DMS_MID_BUS_MAX it sends only while some neighbour
 * advertises mid, and returns DMS_OK when none does. */
DMS_API int dms_log_sendto(struct dms_handler *handler, int sock, uint32_t mid, const void *payload,
			   uint32_t mlen, uint32_t dst_id);
/** Receives and dispatches at most one message: every callback attached to
 * its identifier runs, newest attachment first. DMS_OK (also when no
 * callback matched), DMS_ERR_PARAM, DMS_ERR_NO_MESSAGE (nothing queued),
 * DMS_ERR_TOO_LONG, DMS_ERR_FORMAT or DMS_ERR_CRC. Only the handler's
 * receiving thread calls it, never from a callback of the same handler. */
DMS_API int dms_receive(struct dms_handler *handler);

/** The module id as an int, or DMS_ERR_PARAM for a null handler. Ids from
 * 2^31 up read as negative numbers (0xFFFFFFFE as -2), so check the handler
 * for null rather than the sign, and convert the result to uint32_t to get
 * the id back. */
DMS_API int dms_get_uid(struct dms_handler *handler);
/** The bus socket, to watch for reading, or DMS_ERR_PARAM for a null
 * handler. */
DMS_API int dms_get_sockfd(struct dms_handler *handler);
/** The log-send socket, or DMS_ERR_PARAM for a null handler. */
DMS_API int dms_get_log_sockfd(struct dms_handler *handler);

#ifdef __cplusplus
}
#endif

#endif
