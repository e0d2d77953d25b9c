/* SPDX-License-Identifier: MIT */
/* The client library from C, linked by the C compiler alone: its header
 * is C, and the library needs no C++ runtime. */
#include <ptzd/client.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
	struct ptzc_request r;
	struct ptzc_request back;
	unsigned char out[PTZD_V2_MOVE_LEN];
	memset(&r, 0, sizeof(r));
	r.mid = PTZD_MID_V2_MOVE;
	r.units = PTZD_UNITS_CENTIDEGREES;
	r.value[PTZD_AXIS_X] = 1050;
	if (ptzc_encode_request(&r, out, sizeof(out)) != PTZD_V2_MOVE_LEN ||
	    ptzc_decode_request(r.mid, out, sizeof(out), &back) != PTZD_OK ||
	    back.value[PTZD_AXIS_X] != 1050) {
		fprintf(stderr, "round trip failed\n");
		return 1;
	}
	if (ptzc_attach(NULL, NULL, NULL) != PTZC_ERR_PARAM) {
		fprintf(stderr, "attach without a handler taken\n");
		return 1;
	}
	puts(ptzc_result_text(PTZD_ERR_NAME));
	return 0;
}
