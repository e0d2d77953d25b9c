// SPDX-License-Identifier: MIT
/*
 * The bus interface of ptzd, the pan-tilt daemon: the identifiers it
 * attaches, the identifier of its status messages, and their payloads.
 * Two protocols live side by side under identifiers of their own: version
 * 1, one axis per request (below), and version 2, the whole head (further
 * down).
 *
 * Version 1.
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
#define PTZD_ERR_ARGUMENT (-4)    /* unknown mode, direction, units or flags; bad count */
#define PTZD_ERR_PRESET (-5)      /* preset number out of range */
#define PTZD_ERR_EMPTY (-6)       /* no position saved under that preset */
#define PTZD_ERR_DEVICE (-7)      /* the device refused or failed; see detail */
#define PTZD_ERR_BUSY (-8)        /* too many requests waiting for the axis */
#define PTZD_ERR_STORE (-9)       /* preset file not written (preset not kept) */
#define PTZD_ERR_SUPERSEDED (-10) /* replaced by a later request of the axis */
#define PTZD_ERR_RANGE (-11)      /* the axis stands, or a target lies, outside the user range */
#define PTZD_ERR_NAME (-12)       /* preset name too long, not UTF-8, or with a control character */

/*
 * Version 2: both axes in one request, continuous moves, units of steps or
 * hundredths of a degree, named view presets, patrols, the status of the
 * whole head. Requests under PTZD_MID_V2_ identifiers, answers under
 * PTZD_MID_V2_ANSWER, announcements under PTZD_MID_V2_EVENT. The rules of
 * version 1 hold: little-endian fixed layouts, exact lengths, reserved
 * bytes ignored on input and zero on output, one answer per request (to
 * reply_to, or to the port the request came from), and every motion that a
 * request started ends in exactly one announcement (PTZD_EVENT_ENDED), to
 * every module that listens for PTZD_MID_V2_EVENT. A request refused
 * before it reached an axis is never announced.
 *
 * The two protocols command the same axes and share the presets: version
 * 1's preset n of an axis is that axis's position in view preset n (0 to
 * PTZD_PRESETS - 1). A motion of either protocol supersedes the other's
 * motion of the axis, whose end is announced in its own protocol.
 *
 * Units (PTZD_UNITS_STEPS or PTZD_UNITS_CENTIDEGREES): steps and steps
 * per second, or hundredths of a degree and of a degree per second at the
 * load. Angles are those of the driver's model: step 0 lies at its
 * step0_angle and a degree is turn_steps / (360 * turn_count) steps (its
 * MOTOR_IOC_GET_SCALE record); positions are rounded to the nearest step.
 * Answers and announcements give every position in both units.
 *
 * Request header, the first 8 bytes of every request:
 *   0  u8   version     PTZD_VERSION_2
 *   1  u8   axes        PTZD_AXES_PAN | PTZD_AXES_TILT: the axes the
 *                       request acts on; 0: every axis that has a device.
 *                       Reserved (0) for requests that act on no axis.
 *   2  u16  token       any value; copied into the answer and into the
 *                       announcements of the motion it starts
 *   4  u32  reply_to    module id that gets the answer; 0: the sender
 * A named axis that has no device, or a bit above PTZD_AXES_TILT, is
 * refused with PTZD_ERR_AXIS.
 *
 * PTZD_MID_V2_MOVE, 24 bytes: header, then
 *   8  u8   mode        PTZD_MOVE_TO (value is a position) or PTZD_MOVE_BY
 *                       (value is a distance; the end is kept within the
 *                       user range)
 *   9  u8   units
 *  10  u8   flags       PTZD_MOVE_TOGETHER: the axes arrive together
 *  11  u8   reserved
 *  12  s32  pan value
 *  16  s32  tilt value
 *  20  u16  pan speed   0: the fastest
 *  22  u16  tilt speed
 *   A position outside the axis's user range is refused with
 *   PTZD_ERR_RANGE. Together, the axis whose move takes longest keeps its
 *   speed and the other is slowed so that it takes as long, by the
 *   driver's own timing of a move (its step rates and ramp): from rest,
 *   the ends differ by the step of the driver's speed setting, a few
 *   milliseconds, plus the device's timer latency. Answered once both
 *   axes run, announced when both have ended.
 * PTZD_MID_V2_CONTINUOUS, 16 bytes: header, then
 *   8  u8   units
 *   9  u8   reserved
 *  10  u16  timeout     milliseconds until ptzd stops the axes, 1 to
 *                       PTZD_CONTINUOUS_MAX_MS; 0 or more: that maximum
 *  12  s16  pan velocity   signed speed; 0: the axis stops
 *  14  s16  tilt velocity
 *   Runs the axes towards the ends of their user ranges, each at its
 *   speed, until a stop, another motion request, the end of the range, or
 *   the time-out: a client that vanishes leaves no axis running for longer
 *   than its time-out. Send it again before the time-out to go on; the
 *   same velocity again keeps the axis running without a new ramp.
 * PTZD_MID_V2_STOP, 8 bytes: header only. Decelerates and stops the axes,
 *   ahead of the requests waiting for them, as version 1's stop; also ends
 *   a calibration: its run against the stop, which the driver cannot
 *   interrupt, ends first, and nothing follows it. Answered once the axes
 *   stand.
 * PTZD_MID_V2_CALIBRATE, 12 bytes: header, then
 *   8  u8   mode        PTZD_CALIBRATE_STAY or PTZD_CALIBRATE_OPPOSITE
 *   9  s8   direction   1: towards the upper end first, -1: the lower end
 *  10  u16  reserved
 *   In parts that a stop can end between: the driver's run against the
 *   stop, then, for PTZD_CALIBRATE_OPPOSITE, a move to the other end of
 *   the mechanical range.
 * PTZD_MID_V2_PRESET_GOTO, 12 bytes: header, then
 *   8  u8   preset      0 to PTZD_V2_PRESETS - 1, or PTZD_PRESET_HOME
 *   9  u8   units
 *  10  u16  speed       of the axis that takes longest; 0: the fastest
 *   Moves the named axes that the preset holds, together. Home that was
 *   never saved is the middle of each user range.
 * PTZD_MID_V2_PRESET_SAVE, 44 bytes: header, then
 *   8  u8   preset      0 to PTZD_V2_PRESETS - 1, or PTZD_PRESET_HOME
 *   9  u8   reserved[3]
 *  12  char name[PTZD_PRESET_NAME_LEN]  UTF-8, at most 31 bytes, zero-filled
 *   Stores the named axes' positions (the preset keeps its other axis) and
 *   the name; answered once the preset file holds it. Refused with
 *   PTZD_ERR_NAME for a name that is not zero-filled after its end, is not
 *   well-formed UTF-8 or holds a control character, and with
 *   PTZD_ERR_RANGE when an axis stands outside its user range.
 * PTZD_MID_V2_PRESET_DELETE, 12 bytes: header, then
 *   8  u8   preset      0 to PTZD_V2_PRESETS - 1, or PTZD_PRESET_HOME
 *   9  u8   reserved[3]
 *   Answered once the file no longer holds it; PTZD_ERR_EMPTY when there
 *   was nothing to delete.
 * PTZD_MID_V2_PRESET_LIST, 12 bytes: header, then
 *   8  u8   first       the lowest preset to list, 0 to PTZD_V2_PRESETS
 *                       (PTZD_V2_PRESETS: home only)
 *   9  u8   reserved[3]
 *   Lists up to PTZD_PRESET_LIST_PAGE saved presets from first on, home
 *   last; the answer says where the next page starts.
 * PTZD_MID_V2_STATUS_GET, 8 bytes: header only (axes 0). Capabilities and
 *   status of both axes and the patrol, from one read of each axis.
 * PTZD_MID_V2_PATROL_START, 80 bytes: header, then
 *   8  u8   count       entries, 1 to PTZD_PATROL_MAX
 *   9  u8   rounds      times through the list; 0: until stopped
 *  10  u8   units       of the speed
 *  11  u8   reserved
 *  12  u16  speed       as for a preset go-to
 *  14  u16  reserved
 *  16  entries[PTZD_PATROL_MAX], PTZD_PATROL_ENTRY_LEN bytes each:
 *       0  u8   preset  0 to PTZD_V2_PRESETS - 1, or PTZD_PRESET_HOME
 *       1  u8   reserved[3]
 *       4  u32  dwell   milliseconds at the preset before the next
 *   Goes to each preset in turn (as a go-to of the named axes), stays its
 *   dwell time, and goes on, until its rounds are done, a patrol stop, or
 *   any other motion request of either protocol interrupts it. Each
 *   arrival is announced (PTZD_EVENT_PATROL), and the patrol's end once
 *   (PTZD_EVENT_ENDED: PTZD_OK when its rounds are done or a patrol stop
 *   ended it, PTZD_ERR_SUPERSEDED when another request did, else why a
 *   leg failed). Every preset must be saved when it starts; one deleted
 *   meanwhile ends it with PTZD_ERR_EMPTY. Answered once the first leg
 *   runs.
 * PTZD_MID_V2_PATROL_STOP, 8 bytes: header only. Ends the patrol, if one
 *   runs, and stops its axes; answered once they stand.
 * PTZD_MID_V2_INFO_GET, 8 bytes: header only (axes 0). What this ptzd
 *   offers.
 *
 * PTZD_MID_V2_ANSWER: a 12-byte header, then the body of the request's
 * kind, always whole (zero when the request was refused before it reached
 * the axes):
 *   0  u8   version     PTZD_VERSION_2
 *   1  u8   axes        the axes that took part; the request's byte when
 *                       it was refused before
 *   2  u16  token       the request's token
 *   4  u16  request     identifier of the request answered
 *   6  s16  result      PTZD_OK or a PTZD_ERR_ code
 *   8  u16  detail      errno of a failed device or file operation, else 0
 *  10  u16  reserved
 * Bodies, from offset 12:
 *   move, continuous, stop, calibrate, preset go-to, patrol start and stop
 *   (PTZD_V2_MOTION_ANSWER_LEN): an axis report for pan, then one for
 *   tilt; an axis that did not take part has an all-zero report. result is
 *   PTZD_OK when every axis did its part, else the first axis's failure.
 *   preset save and delete (PTZD_V2_PRESET_ANSWER_LEN): the preset entry
 *   as saved, or as it was before the delete.
 *   preset list (PTZD_V2_LIST_ANSWER_LEN):
 *     0  u8   count     entries that follow, 0 to PTZD_PRESET_LIST_PAGE
 *     1  u8   next      first of the next page; PTZD_PRESET_LIST_END: none
 *     2  u16  reserved
 *     4  preset entries[PTZD_PRESET_LIST_PAGE]
 *   status (PTZD_V2_STATUS_ANSWER_LEN):
 *     0  u8   head      PTZD_HEAD_PATROL while a patrol runs
 *     1  u8   patrol    the entry the patrol is at; 0 when none runs
 *     2  u16  reserved
 *     4  axis status of pan, then 60 axis status of tilt
 *   info (PTZD_V2_INFO_ANSWER_LEN):
 *     0  u8   protocols PTZD_PROTOCOL_1 | PTZD_PROTOCOL_2
 *     1  u8   axes      the axes that have a device
 *     2  u8   presets   PTZD_V2_PRESETS
 *     3  u8   patrol    PTZD_PATROL_MAX
 *     4  u16  continuous  PTZD_CONTINUOUS_MAX_MS
 *     6  u8   name      longest preset name, bytes (PTZD_PRESET_NAME_LEN - 1)
 *     7  u8   page      PTZD_PRESET_LIST_PAGE
 *     8  char version[16]  ptzd's version, zero-filled
 *
 * Axis report, PTZD_V2_AXIS_REPORT_LEN bytes:
 *   0  s16  result      of this axis's part
 *   2  u16  detail      errno, else 0
 *   4  s16  position    steps
 *   6  u8   flags       PTZD_STATUS_ bits
 *   7  u8   end         announcements: PTZD_END_ARRIVED, _STOPPED or
 *                       _TIMED_OUT; 0 in answers
 *   8  s32  position    hundredths of a degree
 *  12  u16  rate        steps per second of the motion the part started;
 *                       0: none
 *  14  u16  reserved
 *  16  u32  time        milliseconds: in an answer, how long the move is
 *                       expected to take (a continuous move: its time-out;
 *                       0: not known); in an announcement, how long it took
 *                       until ptzd saw it end (every PTZD_POLL_MS)
 *
 * Preset entry, PTZD_PRESET_ENTRY_LEN bytes:
 *   0  u8   preset      its number, or PTZD_PRESET_HOME
 *   1  u8   axes        PTZD_AXES_PAN | PTZD_AXES_TILT: the axes it holds
 *   2  s16  pan         steps
 *   4  s16  tilt        steps
 *   6  u16  reserved
 *   8  s32  pan         hundredths of a degree
 *  12  s32  tilt        hundredths of a degree
 *  16  char name[PTZD_PRESET_NAME_LEN]  zero-filled
 *
 * Axis status, PTZD_V2_AXIS_STATUS_LEN bytes:
 *   0  u8   flags       PTZD_STATUS_ bits; 0: the axis has no device (and
 *                       the rest is 0)
 *   1  u8   reserved
 *   2  s16  position    steps
 *   4  s32  position    hundredths of a degree
 *   8  s16  max_steps   the user range is steps 0 to max_steps
 *  10  s16  phy_min     the mechanical range in steps
 *  12  s16  phy_max
 *  14  u16  reserved
 *  16  s32  user_start  hundredths of a degree at step 0
 *  20  s32  user_end    at max_steps
 *  24  s32  phy_start   at phy_min
 *  28  s32  phy_end     at phy_max
 *  32  u16  min_rate    slowest and fastest step rates, steps per second
 *  34  u16  max_rate
 *  36  u16  min_speed   the same in hundredths of a degree per second
 *  38  u16  max_speed
 *  40  u32  turn_steps  steps in turn_count turns of the load
 *  44  u32  turn_count
 *  48  s16  last_result the last failure of the axis, PTZD_OK when none
 *  50  u16  last_detail its errno, else 0
 *  52  u32  reserved
 *
 * PTZD_MID_V2_EVENT, PTZD_V2_EVENT_LEN bytes:
 *   0  u8   version     PTZD_VERSION_2
 *   1  u8   axes        the axes of the motion
 *   2  u16  token       of the request that started it
 *   4  u16  request     identifier of that request
 *   6  s16  result      PTZD_OK, or why it ended otherwise: as for version
 *                       1, and PTZD_ERR_SUPERSEDED when a later request
 *                       replaced it on every axis
 *   8  u8   kind        PTZD_EVENT_ENDED or PTZD_EVENT_PATROL
 *   9  u8   index       a patrol's entry reached; else 0
 *  10  u8   preset      the preset reached or gone to; else
 *                       PTZD_PRESET_NONE
 *  11  u8   round       a patrol's rounds completed (counting on past 255
 *                       from 0); else 0
 *  12  u32  client      the module that the request's answer went to
 *  16  axis report of pan, then 36 axis report of tilt
 */
#define PTZD_VERSION_2 2

#define PTZD_MID_V2_MOVE 4621
#define PTZD_MID_V2_CONTINUOUS 4622
#define PTZD_MID_V2_STOP 4623
#define PTZD_MID_V2_CALIBRATE 4624
#define PTZD_MID_V2_PRESET_GOTO 4625
#define PTZD_MID_V2_PRESET_SAVE 4626
#define PTZD_MID_V2_PRESET_DELETE 4627
#define PTZD_MID_V2_PRESET_LIST 4628
#define PTZD_MID_V2_STATUS_GET 4629
#define PTZD_MID_V2_PATROL_START 4630
#define PTZD_MID_V2_PATROL_STOP 4631
#define PTZD_MID_V2_INFO_GET 4632
#define PTZD_MID_V2_ANSWER 4640
#define PTZD_MID_V2_EVENT 4641

#define PTZD_V2_MOVE_LEN 24
#define PTZD_V2_CONTINUOUS_LEN 16
#define PTZD_V2_STOP_LEN 8
#define PTZD_V2_CALIBRATE_LEN 12
#define PTZD_V2_PRESET_GOTO_LEN 12
#define PTZD_V2_PRESET_SAVE_LEN 44
#define PTZD_V2_PRESET_DELETE_LEN 12
#define PTZD_V2_PRESET_LIST_LEN 12
#define PTZD_V2_STATUS_GET_LEN 8
#define PTZD_V2_PATROL_START_LEN 80
#define PTZD_V2_PATROL_STOP_LEN 8
#define PTZD_V2_INFO_GET_LEN 8

#define PTZD_V2_ANSWER_HEADER_LEN 12
#define PTZD_V2_AXIS_REPORT_LEN 20
#define PTZD_PRESET_ENTRY_LEN 48
#define PTZD_V2_AXIS_STATUS_LEN 56
#define PTZD_V2_MOTION_ANSWER_LEN 52
#define PTZD_V2_PRESET_ANSWER_LEN 60
#define PTZD_V2_LIST_ANSWER_LEN 400
#define PTZD_V2_STATUS_ANSWER_LEN 128
#define PTZD_V2_INFO_ANSWER_LEN 36
#define PTZD_V2_EVENT_LEN 56

#define PTZD_AXES_PAN 0x01
#define PTZD_AXES_TILT 0x02

#define PTZD_UNITS_STEPS 0
#define PTZD_UNITS_CENTIDEGREES 1

#define PTZD_MOVE_TOGETHER 0x01

#define PTZD_V2_PRESETS 32
#define PTZD_PRESET_HOME 0xff
#define PTZD_PRESET_NONE 0xfe
#define PTZD_PRESET_NAME_LEN 32
#define PTZD_PRESET_LIST_PAGE 8
#define PTZD_PRESET_LIST_END 0xff

#define PTZD_CONTINUOUS_MAX_MS 10000
#define PTZD_PATROL_MAX 8
#define PTZD_PATROL_ENTRY_LEN 8
/* How often ptzd looks at a moving axis, milliseconds. */
#define PTZD_POLL_MS 20

#define PTZD_STATUS_PRESENT 0x08    /* the axis has a device */
#define PTZD_STATUS_CONTINUOUS 0x10 /* a continuous move runs */
/* Degrees from the driver's gearing; without it (an older driver), from
 * the user range's steps and angles, within a step. */
#define PTZD_STATUS_EXACT_DEGREES 0x20

#define PTZD_HEAD_PATROL 0x01

#define PTZD_PROTOCOL_1 0x01
#define PTZD_PROTOCOL_2 0x02

#define PTZD_EVENT_ENDED 1
#define PTZD_EVENT_PATROL 2

#define PTZD_END_ARRIVED 1   /* reached its target, or the end of the range */
#define PTZD_END_STOPPED 2   /* a stop ended it */
#define PTZD_END_TIMED_OUT 3 /* a continuous move's time-out ended it */

#endif
