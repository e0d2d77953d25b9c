// SPDX-License-Identifier: MIT
// dms send: learn the neighbours, then send one message to those that
// listen for its identifier, or to one module.
#include "payload.h"
#include "tool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dms_tool {

namespace {

// One byte more than a payload may hold, so that a longer file shows.
unsigned char payload[DMS_MAX_PAYLOAD + 1];
uint32_t payload_len;
uint32_t send_mid;
Options send_options;

[[noreturn]] void file_failure(const char *path, int error)
{
	std::fprintf(stderr, "dms: cannot read %s: %s\n", path, std::strerror(error));
	std::exit(kExitFailure);
}

// Reads at most one byte more than a payload may hold, so that an endless
// file (/dev/zero) or a huge one is refused without being read whole.
size_t read_payload_file(const char *path)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		file_failure(path, errno);
	size_t have = 0;
	while (have < sizeof(payload)) {
		ssize_t n = read(fd, payload + have, sizeof(payload) - have);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			file_failure(path, errno);
		if (n == 0)
			break;
		have += size_t(n);
	}
	close(fd);
	return have;
}

// The PAYLOAD argument: hex:DIGITS, @FILE or the text itself.
void parse_payload(const char *text)
{
	size_t len;
	if (!std::strncmp(text, "hex:", 4)) {
		const char *hex = text + 4;
		switch (decode_hex(hex, payload, DMS_MAX_PAYLOAD, &len)) {
		case HexResult::odd_length:
			usage_error("hex payload '%s' has an odd number of digits", hex);
		case HexResult::not_hex:
			usage_error("hex payload '%s' has a non-hex digit", hex);
		case HexResult::ok:
		case HexResult::too_long:
			break;
		}
	} else if (text[0] == '@') {
		len = read_payload_file(text + 1);
	} else {
		len = std::strlen(text);
		if (len <= DMS_MAX_PAYLOAD)
			std::memcpy(payload, text, len);
	}
	if (len > DMS_MAX_PAYLOAD)
		usage_error("payload is longer than %u bytes", unsigned(DMS_MAX_PAYLOAD));
	payload_len = uint32_t(len);
}

bool listens(const dms_neighbor *n, uint32_t mid)
{
	for (uint32_t i = 0; i < n->mid_count; i++)
		if (n->mids[i] == mid)
			return true;
	return false;
}

void send_now(void *)
{
	int rc;
	if (send_options.have_to) {
		rc = dms_sendto(handler, dms_get_sockfd(handler), send_mid, payload, payload_len,
				send_options.to);
		std::printf("sent mid %u (%u bytes) to module %u: %d\n", send_mid, payload_len,
			    send_options.to, rc);
	} else {
		int listeners = 0;
		for (list_head *p = handler->neighbors.next; p != &handler->neighbors; p = p->next)
			listeners += listens(list_entry(p, dms_neighbor, link), send_mid);
		rc = dms_send(handler, send_mid, payload, payload_len);
		std::printf("sent mid %u (%u bytes) to %d listening module(s): %d\n", send_mid,
			    payload_len, listeners, rc);
	}
	finish(rc == 0 ? 0 : kExitFailure);
}

} // namespace

int cmd_send(int argc, char **argv)
{
	send_options = parse_options(argc, argv, kAs | kTo | kWait);
	if (send_options.argc != 2)
		usage_error("send needs MID and PAYLOAD");
	send_mid = parse_mid(send_options.argv[0]);
	parse_payload(send_options.argv[1]);
	open_handler(send_options.as);
	after_ms(send_options.wait_ms ? send_options.wait_ms : 200, send_now);
	inet_start_loop();
	return 0;
}

} // namespace dms_tool
