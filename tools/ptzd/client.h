/* SPDX-License-Identifier: MIT */
/**
 * @file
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

/** @name Results of the calls that are not ptzd's own
 * ptzd's results keep their PTZD_ values, all above -100.
 * @{
 */
#define PTZC_ERR_PARAM (-101)       /**< bad argument, or the handler is not attached */
#define PTZC_ERR_SEND (-102)        /**< the request could not be sent */
#define PTZC_ERR_TIMEOUT (-103)     /**< no answer or announcement in time */
#define PTZC_ERR_RECEIVE (-104)     /**< receiving failed (inside the handler's own callback) */
#define PTZC_ERR_INTERRUPTED (-105) /**< the interrupt descriptor became readable */
#define PTZC_ERR_FULL (-106)        /**< PTZC_HANDLERS handlers are attached already */
/** @} */

/** Handlers that may be attached at once. */
#define PTZC_HANDLERS 8
/** Own announcements kept per handler for a later ptzc_wait_event. */
#define PTZC_KEPT_EVENTS 8

/** One stop of a patrol. */
struct ptzc_patrol_entry {
	uint8_t preset;    /**< 0 to PTZD_V2_PRESETS - 1, or PTZD_PRESET_HOME */
	uint32_t dwell_ms; /**< time at the preset */
};

/** Any version 2 request; mid says which, and which fields count. */
struct ptzc_request {
	uint16_t mid;        /**< PTZD_MID_V2_ */
	uint8_t axes;        /**< PTZD_AXES_ bits; 0: every axis */
	uint16_t token;      /**< ptzc_call fills a fresh one when 0 */
	uint32_t reply_to;   /**< 0: the sender */
	uint8_t mode;        /**< move: PTZD_MOVE_TO or _BY; calibrate: PTZD_CALIBRATE_ */
	int8_t direction;    /**< calibrate: 1 or -1 */
	uint8_t units;       /**< move, continuous, preset go-to, patrol: PTZD_UNITS_ */
	uint8_t flags;       /**< move: PTZD_MOVE_TOGETHER */
	int32_t value[2];    /**< move: position or distance */
	int16_t velocity[2]; /**< continuous: signed speeds */
	uint16_t speed[2];   /**< move; a preset go-to and a patrol take speed[0] */
	uint16_t timeout_ms; /**< continuous */
	uint8_t preset;      /**< go-to, save, delete; the first of a list page */
	char name[PTZD_PRESET_NAME_LEN];                  /**< save: zero-filled after the text */
	uint8_t count;                                    /**< patrol: entries */
	uint8_t rounds;                                   /**< patrol: 0 until stopped */
	struct ptzc_patrol_entry patrol[PTZD_PATROL_MAX]; /**< patrol: the stops */
};

/** One axis in an answer or an announcement. */
struct ptzc_axis_report {
	int16_t result;        /**< of this axis's part */
	uint16_t detail;       /**< errno, else 0 */
	int16_t position;      /**< steps */
	uint8_t flags;         /**< PTZD_STATUS_ */
	uint8_t end;           /**< PTZD_END_, announcements only */
	int32_t position_cdeg; /**< hundredths of a degree */
	uint16_t rate;         /**< steps per second of the motion started */
	uint32_t time_ms;      /**< expected (answer) or taken (announcement) */
};

/** A view preset. */
struct ptzc_preset {
	uint8_t preset;                  /**< number, or PTZD_PRESET_HOME */
	uint8_t axes;                    /**< the axes it holds */
	int16_t steps[2];                /**< positions in steps */
	int32_t cdeg[2];                 /**< the same in hundredths of a degree */
	char name[PTZD_PRESET_NAME_LEN]; /**< always ends with a zero byte */
};

/** Capabilities and status of one axis. */
struct ptzc_axis_status {
	uint8_t flags;         /**< PTZD_STATUS_; 0: no device */
	int16_t position;      /**< steps */
	int32_t position_cdeg; /**< hundredths of a degree */
	int16_t max_steps;     /**< the user range is 0 to max_steps */
	int16_t phy_min;       /**< the mechanical range in steps */
	int16_t phy_max;       /**< its other end */
	int32_t user_start;    /**< hundredths of a degree at step 0 */
	int32_t user_end;      /**< at max_steps */
	int32_t phy_start;     /**< at phy_min */
	int32_t phy_end;       /**< at phy_max */
	uint16_t min_rate;     /**< slowest step rate, steps per second */
	uint16_t max_rate;     /**< fastest */
	uint16_t min_speed;    /**< slowest speed, hundredths of a degree per second */
	uint16_t max_speed;    /**< fastest */
	uint32_t turn_steps;   /**< steps in turn_count turns of the load */
	uint32_t turn_count;   /**< turns that turn_steps make */
	int16_t last_result;   /**< the axis's last failure, PTZD_OK when none */
	uint16_t last_detail;  /**< its errno, else 0 */
};

/** What a ptzd offers. */
struct ptzc_info {
	uint8_t protocols;          /**< PTZD_PROTOCOL_ bits */
	uint8_t axes;               /**< the axes that have a device */
	uint8_t presets;            /**< PTZD_V2_PRESETS */
	uint8_t patrol_max;         /**< PTZD_PATROL_MAX */
	uint16_t continuous_max_ms; /**< PTZD_CONTINUOUS_MAX_MS */
	uint8_t name_max;           /**< longest preset name, bytes */
	uint8_t page;               /**< presets a list page holds */
	char version[17];           /**< ptzd's version; always ends with a zero byte */
};

/** A page of the preset list. */
struct ptzc_list {
	uint8_t count; /**< entries that count */
	uint8_t next;  /**< the next page's first, or PTZD_PRESET_LIST_END */
	struct ptzc_preset entry[PTZD_PRESET_LIST_PAGE]; /**< the presets */
};

/** The status of the whole head. */
struct ptzc_status {
	uint8_t head;                    /**< PTZD_HEAD_PATROL while a patrol runs */
	uint8_t patrol;                  /**< the entry a patrol is at */
	struct ptzc_axis_status axis[2]; /**< pan, tilt */
};

/** Any answer; the body that counts follows from request. */
struct ptzc_answer {
	uint16_t request; /**< the identifier of the request answered */
	uint8_t axes;     /**< the axes that took part */
	uint16_t token;   /**< the request's token */
	int16_t result;   /**< PTZD_OK or a PTZD_ERR_ code */
	uint16_t detail;  /**< errno of a failed device or file operation, else 0 */
	/** The body of the request's kind. */
	union {
		struct ptzc_axis_report report[2]; /**< motion requests: pan, tilt */
		struct ptzc_preset preset;         /**< preset save and delete */
		struct ptzc_list list;             /**< preset list */
		struct ptzc_status status;         /**< status */
		struct ptzc_info info;             /**< info */
	} body;
};

/** An announcement: a motion ended, or a patrol reached a preset. */
struct ptzc_event {
	uint8_t axes;     /**< the axes of the motion */
	uint16_t token;   /**< of the request that started it */
	uint16_t request; /**< that request's identifier */
	int16_t result;   /**< PTZD_OK, or why it ended otherwise */
	uint8_t kind;     /**< PTZD_EVENT_ */
	uint8_t index;    /**< a patrol's entry reached */
	uint8_t preset;   /**< the preset reached or gone to, or PTZD_PRESET_NONE */
	uint8_t round;    /**< a patrol's rounds completed */
	uint32_t client;  /**< the module that the request's answer went to */
	struct ptzc_axis_report report[2]; /**< pan, tilt */
};

/** The payload length of request mid; 0 for an identifier that is no
 * version 2 request. */
uint32_t ptzc_request_len(uint16_t mid);
/** The payload length of the answer to request mid; 0 as above. */
uint32_t ptzc_answer_len(uint16_t mid);

/** Writes the request's payload into out (size bytes): its length, or
 * PTZD_ERR_ARGUMENT (unknown identifier, a field out of its range, a buffer
 * too small) or PTZD_ERR_NAME. */
int ptzc_encode_request(const struct ptzc_request *request, unsigned char *out, size_t size);
/** Reads a request as ptzd does: PTZD_OK, or the PTZD_ERR_ code of the
 * first fault, with axes, token and reply_to filled as far as the payload
 * holds them (reply_to only when the version is 2). */
int ptzc_decode_request(uint16_t mid, const unsigned char *payload, uint32_t len,
			struct ptzc_request *out);
/** Writes the answer to request answer->request: its length, or
 * PTZD_ERR_ARGUMENT. */
int ptzc_encode_answer(const struct ptzc_answer *answer, unsigned char *out, size_t size);
/** PTZD_OK, PTZD_ERR_LENGTH (not the length of its request's answer) or
 * PTZD_ERR_VERSION. */
int ptzc_decode_answer(const unsigned char *payload, uint32_t len, struct ptzc_answer *out);
/** Writes an announcement: PTZD_V2_EVENT_LEN, or PTZD_ERR_ARGUMENT. */
int ptzc_encode_event(const struct ptzc_event *event, unsigned char *out, size_t size);
/** PTZD_OK, PTZD_ERR_LENGTH or PTZD_ERR_VERSION. */
int ptzc_decode_event(const unsigned char *payload, uint32_t len, struct ptzc_event *out);

/** 1 when the field of field_len bytes holds a preset name ptzd takes:
 * well-formed UTF-8 of at most field_len - 1 bytes, no control character,
 * zero bytes after it; else 0. */
int ptzc_name_valid(const char *field, size_t field_len);
/** A short text for a PTZD_ result or a PTZC_ code. */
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

/** Gets every announcement that no wait takes, with the port it came from. */
typedef void (*ptzc_event_fn)(struct dms_handler *handler, const struct ptzc_event *event,
			      uint32_t src, void *arg);

/** Attaches the library to handler, on_event (may be NULL) with arg for
 * the announcements: 0, PTZC_ERR_PARAM, PTZC_ERR_FULL, or the
 * dms_attach_event failure. */
int ptzc_attach(struct dms_handler *handler, ptzc_event_fn on_event, void *arg);
/** Detaches the library's callbacks; 0 or PTZC_ERR_PARAM. Not while a
 * wait on the handler is under way. */
int ptzc_detach(struct dms_handler *handler);
/** While fd is readable, waits end with PTZC_ERR_INTERRUPTED (a signalfd
 * for SIGINT ends them on ^C); -1: none. 0 or PTZC_ERR_PARAM. */
int ptzc_set_interrupt_fd(struct dms_handler *handler, int fd);

/** Sends request to module ptzd and receives until its answer comes (from
 * that module, with the request's token), at most timeout_ms. 0 with the
 * answer in *answer, whatever its result; else a PTZC_ code. A token of 0
 * is replaced by a fresh one, which request->token then holds. */
int ptzc_call(struct dms_handler *handler, uint32_t ptzd, struct ptzc_request *request,
	      struct ptzc_answer *answer, unsigned int timeout_ms);
/** Receives until an announcement from module ptzd of a motion that this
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
