// SPDX-License-Identifier: MIT
/*
 * The bus interface of ptzd, the pan-tilt daemon: the identifiers it
 * attaches, the identifier of its status messages, and their payloads.
 *
 * Every payload is a fixed layout of little-endian fields (read and write
 * them byte by byte, never through a cast). Reserved bytes are ignored on
 * input and zero on output. A request whose length is not exactly the one
 * of its identifier, or whose version is not PTZD_VERSION, is refused.
 *
 * Every request gets one status message (PTZD_MID_STATUS) in answer, sent to
 * the module named in reply_to, or, when reply_to is 0 or the request is too
 * short or of another version to name one, to the port the request came
 * from (the sender as the bus delivered it, whatever its header claims).
 *
 * Every motion that a request started ends exactly once, in a status
 * message with request 0 to every module that listens for PTZD_MID_STATUS:
 * with PTZD_OK when a move arrived or was stopped or a calibration
 * finished; PTZD_ERR_SUPERSEDED when a later motion request of the axis
 * replaced it; PTZD_ERR_DEVICE, with the errno in detail, when the driver
 * could not run it (for example EBUSY: a line of the axis is held
 * elsewhere) or its status could no longer be read. A motion that failed
 * so before its answer was made is answered with that failure instead and
 * never announced.
 *
 * Request header, the first 8 bytes of every request:
 *   0  u8   version     PTZD_VERSION
 *   1  u8   axis        PTZD_AXIS_X (pan) or PTZD_AXIS_Y (tilt)
 *   2  u16  token       any value; copied into the answer
 *   4  u32  reply_to    module id that gets the answer; 0: the sender
 *
 * PTZD_MID_MOVE, 16 bytes: header, then
 *   8  u8   mode        PTZD_MOVE_TO (value is a position in steps) or
 *                       PTZD_MOVE_BY (value is a step count)
 *   9  u8   reserved
 *  10  u16  speed       tenths of a degree per second; 0: the fastest
 *  12  s16  value
 *  14  u16  reserved
 * PTZD_MID_STOP, 8 bytes: header only. Decelerates and stops the axis;
 *   answered once the axis stands. Never refused for a full queue: a stop
 *   goes ahead of every request waiting for its axis, and the motion
 *   requests still waiting (move, calibrate, preset go-to) are answered
 *   PTZD_ERR_SUPERSEDED. Stops that arrive while one waits are carried out
 *   with it; beyond 16 of them waiting, a further stop is answered at once,
 *   with position and flags 0.
 * PTZD_MID_CALIBRATE, 12 bytes: header, then
 *   8  u8   mode        PTZD_CALIBRATE_STAY (stay at the stop) or
 *                       PTZD_CALIBRATE_OPPOSITE (end at the other end)
 *   9  s8   direction   1: towards the upper end first, -1: the lower end
 *  10  u16  reserved
 * PTZD_MID_PRESET_GOTO, 12 bytes: header, then
 *   8  u8   preset      0 to PTZD_PRESETS - 1
 *   9  u8   reserved
 *  10  u16  speed       as for a move
 * PTZD_MID_PRESET_SAVE, 12 bytes: header, then
 *   8  u8   preset      0 to PTZD_PRESETS - 1; stores the axis's position
 *   9  u8   reserved[3]
 *   Answered once the preset file that holds it is on disk. The file is
 *   replaced at most once a second: saves that come meanwhile are written
 *   together. A position outside the axis's user range (steps 0 to the
 *   driver's max_steps, which a go-to can reach) is refused with
 *   PTZD_ERR_RANGE.
 * PTZD_MID_STATUS_GET, 8 bytes: header only. Answered ahead of the motion
 *   requests waiting for the axis.
 *
 * PTZD_MID_STATUS, 16 bytes:
 *   0  u8   version     PTZD_VERSION
 *   1  u8   axis        the request's axis byte; 0xff when it had none
 *   2  u16  token       the request's token; in an announcement, the token
 *                       of the request that started the motion
 *   4  u16  request     identifier of the request answered; 0: a motion ended
 *   6  s16  result      PTZD_OK or a PTZD_ERR_ code
 *   8  s16  position    steps
 *  10  u8   flags       PTZD_STATUS_MOVING | _CALIBRATING | _CALIBRATED
 *  11  u8   reserved
 *  12  u16  detail      errno of a failed device or file operation, else 0
 *  14  u16  reserved
 * Position and flags are those of the axis when the answer was made. They
 * are 0 in the answer to a request refused before it reached the axis
 * (length, version, axis, argument, preset number, busy, superseded while
 * waiting) and when the axis's status could not be read.
 */
#ifndef PTZD_PTZD_H
#define PTZD_PTZD_H

#define PTZD_VERSION 1

#define PTZD_MID_MOVE 4601
#define PTZD_MID_STOP 4602
#define PTZD_MID_CALIBRATE 4603
#define PTZD_MID_PRESET_GOTO 4604
#define PTZD_MID_PRESET_SAVE 4605
#define PTZD_MID_STATUS_GET 4606
#define PTZD_MID_STATUS 4610

/* The module id ptzd takes when none is given. */
#define PTZD_DEFAULT_MODULE_ID 4600

#define PTZD_AXIS_X 0
#define PTZD_AXIS_Y 1
#define PTZD_AXES 2
#define PTZD_AXIS_NONE 0xff

#define PTZD_MOVE_TO 0
#define PTZD_MOVE_BY 1
#define PTZD_CALIBRATE_STAY 0
#define PTZD_CALIBRATE_OPPOSITE 1
#define PTZD_PRESETS 12

#define PTZD_HEADER_LEN 8
#define PTZD_MOVE_LEN 16
#define PTZD_STOP_LEN 8
#define PTZD_CALIBRATE_LEN 12
#define PTZD_PRESET_GOTO_LEN 12
#define PTZD_PRESET_SAVE_LEN 12
#define PTZD_STATUS_GET_LEN 8
#define PTZD_STATUS_LEN 16

#define PTZD_STATUS_MOVING 0x01
#define PTZD_STATUS_CALIBRATING 0x02
#define PTZD_STATUS_CALIBRATED 0x04 /* a calibration ended since ptzd started */

/* Results. */
#define PTZD_OK 0
#define PTZD_ERR_LENGTH (-1)      /* payload shorter or longer than its layout */
#define PTZD_ERR_VERSION (-2)     /* version byte is not PTZD_VERSION */
#define PTZD_ERR_AXIS (-3)        /* unknown axis, or the axis has no device */
#define PTZD_ERR_ARGUMENT (-4)    /* unknown mode or direction */
#define PTZD_ERR_PRESET (-5)      /* preset number out of range */
#define PTZD_ERR_EMPTY (-6)       /* no position saved under that preset */
#define PTZD_ERR_DEVICE (-7)      /* the device refused or failed; see detail */
#define PTZD_ERR_BUSY (-8)        /* too many requests waiting for the axis */
#define PTZD_ERR_STORE (-9)       /* preset file not written (preset not kept) */
#define PTZD_ERR_SUPERSEDED (-10) /* replaced by a later request of the axis */
#define PTZD_ERR_RANGE (-11)      /* the axis stands outside its user range */

#endif
