// SPDX-License-Identifier: MIT
// Texts of the result codes of libutils.
#include <utils/dns.h>
#include <utils/error.h>
#include <utils/ringbuffer.h>

extern "C" {

const char *torv_strerror(int code)
{
	switch (code) {
	case 0:
		return "success";
	case -1:
		return "failure";
	case RINGBUFFER_ERR_PARAM:
		return "invalid argument";
	case RINGBUFFER_ERR_NO_NEWER:
		return "no newer unit";
	case RINGBUFFER_ERR_NO_UNIT:
		return "unit overwritten or never filled";
	case RINGBUFFER_ERR_NO_SPACE:
		return "no free region for the unit";
	case RINGBUFFER_ERR_DESTROYED:
		return "ring buffer destroyed";
	case DNS_ERR_NO_MEMORY:
		return "out of memory";
	case DNS_ERR_NO_SERVER:
		return "no DNS server";
	case DNS_ERR_PARAM:
		return "invalid name or argument";
	case DNS_ERR_RECV:
		return "receiving the answer failed";
	case DNS_ERR_REFUSED:
		return "no response, or an answer with an error";
	case DNS_ERR_NO_ADDRESS:
		return "no IPv4 address in the answers";
	case DNS_ERR_TIMEOUT:
		return "no address within 5 seconds";
	case DNS_ERR_SEND:
		return "no query could be sent";
	case DNS_ERR_ADD_SOCKET:
		return "the event loop refused the socket";
	case DNS_ERR_ADD_TIMER:
		return "the event loop refused the timer";
	}
	return "unknown result code";
}
}
