// SPDX-License-Identifier: MIT
// Texts of the bus library's result codes.
#include <dms/dms.h>

DMS_API const char *dms_strerror(int code)
{
	switch (code) {
	case DMS_OK:
		return "success";
	case DMS_ERR_FAIL:
		return "socket, lock or delivery failure, or identifier refused";
	case DMS_ERR_PARAM:
		return "invalid argument";
	case DMS_ERR_EXISTS:
		return "callback already attached";
	case DMS_ERR_NO_MEMORY:
		return "out of memory";
	case DMS_ERR_NO_MESSAGE:
		return "nothing received";
	case DMS_ERR_TOO_LONG:
		return "message too long or length mismatch";
	case DMS_ERR_FORMAT:
		return "wrong magic number or version, or malformed advertise";
	case DMS_ERR_CRC:
		return "wrong CRC";
	case DMS_ERR_RESERVED:
		return "reserved identifier";
	}
	return "unknown result code";
}
