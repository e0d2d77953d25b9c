/* SPDX-License-Identifier: MIT */
/*
 * The dms message bus: one handler per module id, callbacks attached to
 * message identifiers, neighbour discovery, routed sends and receives over a
 * netlink datagram socket of protocol NETLINK_DMS.
 *
 * Results: 0 on success; -1 transport, lock or local-delivery failure; -2
 * invalid argument; -3 callback already attached; -4 out of memory; -6
 * nothing received; -7 too long or length mismatch; -8 wrong magic, version
 * or malformed advertise; -9 wrong CRC; -12 reserved identifier.
 * Diagnostics go to standard output.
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
 * of that message do not run). A callback
 * must not receive on its own handler: that dms_receive returns -6 and
 * receives nothing. A receive with its callbacks' frames is what the
 * receiving thread's stack must hold: musl gives a new thread 128 KiB
 * (glibc 8 MiB), enough for the bus itself (see utils/inetd.h).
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

#define NETLINK_DMS 30

/* Wire format: all fields in host byte order. */
#define DMS_MAGIC 0x20180921u
#define DMS_VERSION 1
#define DMS_HDR_LEN 20
#define DMS_CRC_LEN 4
#define DMS_MSG_LEN(msg_len) ((msg_len) + DMS_HDR_LEN + DMS_CRC_LEN)
#define DMS_MAX_PAYLOAD 8192
#define DMS_MAX_MSG_LEN DMS_MSG_LEN(DMS_MAX_PAYLOAD)
/* Bytes of the netlink header in front of every message. */
#define DMS_NLHDR_LEN 16
/* A message area: netlink header, then room for the longest message. */
#define DMS_AREA_LEN (DMS_NLHDR_LEN + DMS_MAX_MSG_LEN)

/* Identifiers: 1-32 reserved multicast groups, 33-20480 routed to
 * neighbours, 20481-65535 private to the process. */
#define DMS_MID_ADVERTISE 1
#define DMS_MID_DELETE_NEIGHBOR 2
#define DMS_MID_PROBE 3
#define DMS_MID_RESERVED_MAX 32
#define DMS_MID_LOG 34
#define DMS_MID_BUS_MAX 20480
#define DMS_MID_MAX 65535
#define DMS_LOG_MODULE_ID 5000

/* The first 20 bytes of a message; read and write it with memcpy, a
 * received message need not be aligned. */
struct dms_msg_hdr {
	uint32_t magic;
	uint16_t version;
	uint16_t reserved;
	uint32_t src_id;
	uint32_t dst_id;
	uint16_t mid;
	uint16_t msg_len;
};

struct dms_handler;

/* payload lies in the handler's receive area and is valid only during the
 * call; src is the datagram's netlink source port. The result is ignored. */
typedef int (*dms_callback)(struct dms_handler *handler, void *payload, uint32_t len, uint32_t src);

struct dms_event {
	struct list_head link;
	uint32_t mid;
	int busy; /* runs of callback in progress */
	dms_callback callback;
};

struct dms_neighbor {
	struct list_head link;
	uint32_t id;
	uint32_t *mids; /* never 0 */
	uint32_t mid_count;
};

struct dms_handler {
	int fd;    /* bus socket, bound to port id with groups */
	int ls_fd; /* sends local deliveries to fd */
	uint32_t id;
	uint32_t groups;
	unsigned char rx_area[DMS_AREA_LEN];
	struct list_head events; /* dms_event, newest first */
	int event_count;
	struct list_head neighbors; /* dms_neighbor, newest first */
	int neighbor_count;
	/* Guards events, busy counts, groups, neighbors and tx_area. */
	pthread_mutex_t *mutex;
	unsigned char tx_area[DMS_AREA_LEN];
	int log_fd;
	/* Guards log_area; may be held while taking mutex. */
	pthread_mutex_t *log_mutex;
	unsigned char log_area[DMS_AREA_LEN];
};

/* The message inside an area, behind its netlink header. */
#define DMS_RX_MSG(h) ((h)->rx_area + DMS_NLHDR_LEN)
#define DMS_TX_MSG(h) ((h)->tx_area + DMS_NLHDR_LEN)
#define DMS_LOG_MSG(h) ((h)->log_area + DMS_NLHDR_LEN)

/* Message format. msg points at magic. */
DMS_API int dms_msg_build_header(void *msg, uint32_t src_id, uint32_t dst_id, int mid, int msg_len);
/* -2 for a null msg or a header msg_len above DMS_MAX_PAYLOAD. */
DMS_API int dms_msg_set_crc(void *msg);
/* The 20 header bytes and recv_msg_len bytes of msg must be readable and
 * writable; the buffer is left as it was. 0, -2, -7, -8 or -9. */
DMS_API int dms_msg_sanity_check(void *msg, uint32_t recv_msg_len);

/* Transport. msg points at a message with DMS_NLHDR_LEN writable bytes in
 * front of it and room for the padding behind it. */
typedef struct network_module {
	int (*network_init)(void);
	int (*network_set_nonblocking)(int fd);
	int (*network_set_rcvbuf)(int fd, int size);
	int (*network_set_sndtimeo)(int fd, unsigned int ms);
	int (*network_bind)(int fd, uint32_t port, uint32_t groups);
	int (*network_send)(int fd, void *msg, uint32_t len, uint32_t dst_pid, uint32_t dst_groups,
			    uint32_t sender_id);
	int (*network_receive)(int fd, void *msg, uint32_t maxlen, uint32_t *recv_buflen,
			       uint32_t *src_pid);
	int (*network_release)(int fd);
	int (*init_mutex)(pthread_mutex_t **slot);
	int (*destroy_mutex)(pthread_mutex_t **slot);
	int (*send_mutex_lock)(pthread_mutex_t *lock);
	int (*send_mutex_unlock)(pthread_mutex_t *lock);
} network_module;

/* Every socket and lock operation of the library goes through this table. */
DMS_API extern network_module g_network_module;

DMS_API int network_init(void);
DMS_API int network_set_nonblocking(int fd);
DMS_API int network_set_rcvbuf(int fd, int size);
DMS_API int network_set_sndtimeo(int fd, unsigned int ms);
DMS_API int network_bind(int fd, uint32_t port, uint32_t groups);
/* len is the message length alone (at most DMS_MAX_MSG_LEN). */
DMS_API int network_send(int fd, void *msg, uint32_t len, uint32_t dst_pid, uint32_t dst_groups,
			 uint32_t sender_id);
/* Stores the header's nlmsg_len, which may exceed maxlen for a datagram
 * that was cut off. */
DMS_API int network_receive(int fd, void *msg, uint32_t maxlen, uint32_t *recv_buflen,
			    uint32_t *src_pid);
DMS_API int network_release(int fd);

/* Handlers. */
DMS_API struct dms_handler *dms_create_handler(uint32_t id);
/* The caller makes sure no other thread is inside an operation on it.
 * From one of its callbacks, the departure goes out at once and the handler
 * is closed and freed when the callback returns. */
DMS_API void dms_destroy_handler(struct dms_handler *handler);
/* 0, -2, -3, -4, -7 (the advertise would exceed DMS_MAX_PAYLOAD: at most
 * DMS_MAX_PAYLOAD / 4 records, the three reserved ones included) or -12. */
DMS_API int dms_attach_event(struct dms_handler *handler, uint32_t mid, dms_callback callback);
/* Waits while the record's callback runs on another thread; from inside
 * that callback it retires the record at once. 0 also when nothing
 * matched. */
DMS_API int dms_detach_event(struct dms_handler *handler, uint32_t mid, dms_callback callback);

/* Sending and receiving; payload may be null (an empty message). */
DMS_API int dms_send(struct dms_handler *handler, uint32_t mid, const void *payload, uint32_t mlen);
DMS_API int dms_sendto(struct dms_handler *handler, int sock, uint32_t mid, const void *payload,
		       uint32_t mlen, uint32_t dst_id);
/* For mid up to 20480 it sends only while some neighbour advertises mid. */
DMS_API int dms_log_sendto(struct dms_handler *handler, int sock, uint32_t mid, const void *payload,
			   uint32_t mlen, uint32_t dst_id);
/* Receives and dispatches at most one message; -6 when nothing is queued.
 * Only the handler's receiving thread calls it, never from a callback of
 * the same handler. */
DMS_API int dms_receive(struct dms_handler *handler);

/* Getters: -2 for a null handler. */
/* The module id as an int: ids from 2^31 up read as negative numbers
 * (0xFFFFFFFE as -2), so check the handler for null rather than the sign,
 * and convert the result to uint32_t to get the id back. */
DMS_API int dms_get_uid(struct dms_handler *handler);
DMS_API int dms_get_sockfd(struct dms_handler *handler);
DMS_API int dms_get_log_sockfd(struct dms_handler *handler);

#ifdef __cplusplus
}
#endif

#endif
