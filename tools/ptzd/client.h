/* SPDX-License-Identifier: MIT */
/*
 * The client side of ptzd's protocol version 2 (<ptzd/ptzd.h>): records of
 * every request, answer and announcement, their encoders and decoders,
 * and a call that sends a request on the caller's bus handler and waits
 * there for its answer. A static library (libptzclient.a) with no other
 * dependency than libdms and the C library.
 *
 * Records hold host values; the functions read and write the wire's
 * little-endian bytes one at a time, so any buffer alignment will do.
 * Arrays of two are indexed by axis: PTZD_AXIS_X (pan) first, then
 * PTZD_AXIS_Y (tilt).
 */
#ifndef PTZD_CLIENT_H
#define PTZD_CLIENT_H

#include <dms/dms.h>
#include <ptzd/ptzd.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the calls below that are not ptzd's own (which keep their
 * PTZD_ values, all above -100). */
#define PTZC_ERR_PARAM (-101)       /* bad argument, or the handler is not attached */
#define PTZC_ERR_SEND (-102)        /* the request could not be sent */
#define PTZC_ERR_TIMEOUT (-103)     /* no answer or announcement in time */
#define PTZC_ERR_RECEIVE (-104)     /* receiving failed (inside the handler's own callback) */
#define PTZC_ERR_INTERRUPTED (-105) /* the interrupt descriptor became readable */
#define PTZC_ERR_FULL (-106)        /* PTZC_HANDLERS handlers are attached already */

/* Handlers that may be attached at once. */
#define PTZC_HANDLERS 8
/* Own announcements kept per handler for a later ptzc_wait_event. */
#define PTZC_KEPT_EVENTS 8

struct ptzc_patrol_entry {
	uint8_t preset;    /* 0 to PTZD_V2_PRESETS - 1, or PTZD_PRESET_HOME */
	uint32_t dwell_ms; /* time at the preset */
};

/* Any version 2 request; mid says which, and which fields count. */
struct ptzc_request {
	uint16_t mid;                    /* PTZD_MID_V2_ */
	uint8_t axes;                    /* PTZD_AXES_ bits; 0: every axis */
	uint16_t token;                  /* ptzc_call fills a fresh one when 0 */
	uint32_t reply_to;               /* 0: the sender */
	uint8_t mode;                    /* move: PTZD_MOVE_TO or _BY; calibrate: PTZD_CALIBRATE_ */
	int8_t direction;                /* calibrate: 1 or -1 */
	uint8_t units;                   /* move, continuous, preset go-to, patrol: PTZD_UNITS_ */
	uint8_t flags;                   /* move: PTZD_MOVE_TOGETHER */
	int32_t value[2];                /* move: position or distance */
	int16_t velocity[2];             /* continuous */
	uint16_t speed[2];               /* move; a preset go-to and a patrol take speed[0] */
	uint16_t timeout_ms;             /* continuous */
	uint8_t preset;                  /* go-to, save, delete; the first of a list page */
	char name[PTZD_PRESET_NAME_LEN]; /* save: zero-filled after the text */
	uint8_t count;                   /* patrol: entries */
	uint8_t rounds;                  /* patrol: 0 until stopped */
	struct ptzc_patrol_entry patrol[PTZD_PATROL_MAX];
};

struct ptzc_axis_report {
	int16_t result;
	uint16_t detail;
	int16_t position; /* steps */
	uint8_t flags;    /* PTZD_STATUS_ */
	uint8_t end;      /* PTZD_END_, announcements only */
	int32_t position_cdeg;
	uint16_t rate;    /* steps per second */
	uint32_t time_ms; /* expected (answer) or taken (announcement) */
};

struct ptzc_preset {
	uint8_t preset; /* number, or PTZD_PRESET_HOME */
	uint8_t axes;   /* the axes it holds */
	int16_t steps[2];
	int32_t cdeg[2];
	char name[PTZD_PRESET_NAME_LEN]; /* always ends with a zero byte */
};

struct ptzc_axis_status {
	uint8_t flags; /* PTZD_STATUS_; 0: no device */
	int16_t position;
	int32_t position_cdeg;
	int16_t max_steps, phy_min, phy_max;
	int32_t user_start, user_end, phy_start, phy_end; /* hundredths of a degree */
	uint16_t min_rate, max_rate;                      /* steps per second */
	uint16_t min_speed, max_speed;                    /* hundredths of a degree per second */
	uint32_t turn_steps, turn_count;
	int16_t last_result;
	uint16_t last_detail;
};

struct ptzc_info {
	uint8_t protocols, axes, presets, patrol_max;
	uint16_t continuous_max_ms;
	uint8_t name_max, page;
	char version[17]; /* always ends with a zero byte */
};

/* Any answer; the body that counts follows from request. */
struct ptzc_answer {
	uint16_t request;
	uint8_t axes;
	uint16_t token;
	int16_t result;
	uint16_t detail;
	union {
		struct ptzc_axis_report report[2]; /* motion requests */
		struct ptzc_preset preset;         /* preset save and delete */
		struct {
			uint8_t count, next;
			struct ptzc_preset entry[PTZD_PRESET_LIST_PAGE];
		} list;
		struct {
			uint8_t head, patrol;
			struct ptzc_axis_status axis[2];
		} status;
		struct ptzc_info info;
	} body;
};

struct ptzc_event {
	uint8_t axes;
	uint16_t token;
	uint16_t request;
	int16_t result;
	uint8_t kind;  /* PTZD_EVENT_ */
	uint8_t index; /* patrol */
	uint8_t preset;
	uint8_t round;
	uint32_t client;
	struct ptzc_axis_report report[2];
};

/* The payload length of request mid, and of its answer; 0 for an
 * identifier that is no version 2 request. */
uint32_t ptzc_request_len(uint16_t mid);
uint32_t ptzc_answer_len(uint16_t mid);

/* Writes the request's payload into out (size bytes): its length, or
 * PTZD_ERR_ARGUMENT (unknown identifier, a field out of its range, a buffer
 * too small) or PTZD_ERR_NAME. */
int ptzc_encode_request(const struct ptzc_request *request, unsigned char *out, size_t size);
/* Reads a request as ptzd does: PTZD_OK, or the PTZD_ERR_ code of the first
 * fault, with axes, token and reply_to filled as far as the payload holds
 * them (reply_to only when the version is 2). */
int ptzc_decode_request(uint16_t mid, const unsigned char *payload, uint32_t len,
			struct ptzc_request *out);
/* The answer to request answer->request: its length, or PTZD_ERR_ARGUMENT. */
int ptzc_encode_answer(const struct ptzc_answer *answer, unsigned char *out, size_t size);
/* PTZD_OK, PTZD_ERR_LENGTH (not the length of its request's answer) or
 * PTZD_ERR_VERSION. */
int ptzc_decode_answer(const unsigned char *payload, uint32_t len, struct ptzc_answer *out);
int ptzc_encode_event(const struct ptzc_event *event, unsigned char *out, size_t size);
int ptzc_decode_event(const unsigned char *payload, uint32_t len, struct ptzc_event *out);

/* 1 when the field of field_len bytes holds a preset name ptzd takes:
 * well-formed UTF-8 of at most field_len - 1 bytes, no control character,
 * zero bytes after it; else 0. */
int ptzc_name_valid(const char *field, size_t field_len);
/* A short text for a PTZD_ result or a PTZC_ code. */
const char *ptzc_result_text(int result);

/*
 * Calls on a handler: the library attaches its own callbacks to
 * PTZD_MID_V2_ANSWER and PTZD_MID_V2_EVENT on it, and waits by receiving
 * on it, so every other message that arrives meanwhile reaches its own
 * callbacks as usual. Waits run on the thread that receives on the
 * handler, and not inside one of the handler's callbacks: there they end
 * with PTZC_ERR_RECEIVE once a message waits for the handler (at the
 * latest at their time-out).
 */

/* Gets every announcement that no wait takes, with the port it came from. */
typedef void (*ptzc_event_fn)(struct dms_handler *handler, const struct ptzc_event *event,
			      uint32_t src, void *arg);

/* 0, PTZC_ERR_PARAM, PTZC_ERR_FULL, or the dms_attach_event failure. */
int ptzc_attach(struct dms_handler *handler, ptzc_event_fn on_event, void *arg);
/* Detaches the library's callbacks; 0 or PTZC_ERR_PARAM. */
int ptzc_detach(struct dms_handler *handler);
/* While fd is readable, waits end with PTZC_ERR_INTERRUPTED (a signalfd
 * for SIGINT ends them on ^C); -1: none. 0 or PTZC_ERR_PARAM. */
int ptzc_set_interrupt_fd(struct dms_handler *handler, int fd);

/* Sends request to module ptzd and receives until its answer comes (from
 * that module, with the request's token), at most timeout_ms. 0 with the
 * answer in *answer, whatever its result; else a PTZC_ code. A token of 0
 * is replaced by a fresh one, which request->token then holds. */
int ptzc_call(struct dms_handler *handler, uint32_t ptzd, struct ptzc_request *request,
	      struct ptzc_answer *answer, unsigned int timeout_ms);
/* Receives until an announcement from module ptzd of a motion that this
 * handler's request with token started, at most timeout_ms: 0 with it in
 * *event, else a PTZC_ code. An announcement of this handler's own that
 * came while the library received for an earlier call is kept for it (the
 * last PTZC_KEPT_EVENTS), and taken first. */
int ptzc_wait_event(struct dms_handler *handler, uint32_t ptzd, uint16_t token,
		    struct ptzc_event *event, unsigned int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
