// SPDX-License-Identifier: MIT
// Demo section: a camera title through UTF-8, UCS-2 and GB2312 and back,
// the encoding guesses, truncation, and the byte helpers.
#include "demo.h"

#include <utils/bytes.h>
#include <utils/gb2312.h>
#include <utils/utf8.h>

#include <cstring>

namespace {

// Takes a short mixed Chinese and ASCII title through the encoding converters and back, then tries
// truncation, a CRC and MAC parsing, printing each result. Bytes are shown through one static
// buffer that the next call overwrites, so a log line can use it only once. The exit status
// depends on the round trip, the truncated length and the CRC; the encoding guesses and the MAC
// text are only printed.
const char *hex(const void *bytes, int count)
{
	static char text[256];
	if (bytes_to_hex_str(static_cast<const unsigned char *>(bytes), count, text, sizeof text) !=
	    0)
		return "(too long)";
	return text;
}

int run_text()
{
	const char title[] = "\xE4\xBA\x91\xE5\x8F\xB0 cam 1"; // "pan-tilt cam 1" in Chinese
	const int len = static_cast<int>(strlen(title));
	demo_log("title \"%s\": %d bytes, %d characters, looks like UTF-8: %d", title, len,
		 charsetUTF8StringLen(title), isUTF8Bytes(title, len));

	unsigned char ucs2[64];
	const int ucs2_len = charsetUTF8ToUCS2String(ucs2, sizeof ucs2, title, len);
	demo_log("UCS-2 (low byte first): %s", hex(ucs2, ucs2_len));

	char gb[64];
	// The returned length is used less one from here on, for printing, guessing and converting
	// back.
	const int gb_len = charsetUTF8ToGB2312String(gb, sizeof gb, title, len);
	demo_log("GB2312: %s, looks like GB2312: %d", hex(gb, gb_len - 1),
		 isGB2312Bytes(gb, gb_len - 1));

	char back[64];
	charsetGB2312ToUTF8String(back, sizeof back, gb, gb_len - 1);
	const bool same = strcmp(back, title) == 0;
	demo_log("back to UTF-8: \"%s\" (%s)", back, same ? "same as the title" : "DIFFERS");

	char cut[sizeof title];
	memcpy(cut, title, sizeof title);
	// The first character fills bytes 1 to 3 and the second starts at byte 4, so a limit of 4 must
	// keep 3.
	const unsigned kept = utf8_truncate(cut, 4);
	demo_log("cut to 4 bytes without splitting a character: \"%s\" (%u bytes)", cut, kept);

	const unsigned crc = crc16("123456789", 9);
	demo_log("crc16(\"123456789\") = 0x%04X (check value 0xBB3D)", crc);
	unsigned char mac[6];
	char mac_text[18];
	mac_to_hex("00-1a-2B-3c-4D-5e", mac);
	hex_to_mac(mac_text, sizeof mac_text, mac);
	demo_log("MAC 00-1a-2B-3c-4D-5e parsed and printed: %s", mac_text);
	return same && kept == 3 && crc == 0xBB3D ? 0 : 1;
}

} // namespace

DEMO_SECTION(70, text, "Text encodings and byte helpers", run_text);
