// SPDX-License-Identifier: MIT
// Demo section: the weekly arming schedule against the local time, a shell
// command in a child that inherits no descriptors, a tone doubled and
// halved, the page-cache and region helpers. The clock setters stay off the
// host (they would change its clock); sys_board_check runs them on the board.
#include "demo.h"

#include <utils/arming.h>
#include <utils/audio.h>
#include <utils/command.h>
#include <utils/filecache.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void show_arming()
{
	arming_schedule_text text = {};
	for (int day = 0; day < 5; ++day)
		snprintf(text.days[day], sizeof(text.days[day]), "[\"0800-1200\",\"1330-1800\"]");
	snprintf(text.days[5], sizeof(text.days[5]), "[\"1000-1200\"]");
	arming_schedule schedule;
	if (transform_arming_schedule(&text, &schedule) != 0)
		return;
	time_t now = time(nullptr);
	struct tm local;
	localtime_r(&now, &local);
	const arming_range &first = schedule.days[local.tm_wday][0];
	demo_log(
		"arming: weekdays 08:00-12:00 and 13:30-18:00, Saturday 10:00-12:00; today's first "
		"range is minutes %d-%d; now %02d:%02d is %s",
		first.start_min, first.end_min, local.tm_hour, local.tm_min,
		check_arming_schedule(&schedule) ? "armed" : "not armed");
}

void show_command()
{
	int socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
	char out[PATH_MAX], command[PATH_MAX + 128];
	snprintf(out, sizeof(out), "%s/sys_fds.txt", demo_output_dir());
	// Not a pipeline, whose reader could also see the shell's copy of the
	// pipe: the shell itself writes to the file, ls runs beside it.
	snprintf(command, sizeof(command), "exec > %s; ls /proc/$$/fd; true", out);
	int result = torv_system(command);
	char fds[128] = "", line[16];
	if (FILE *f = fopen(out, "r")) {
		while (fgets(line, sizeof(line), f)) {
			line[strcspn(line, "\n")] = ' ';
			strncat(fds, line, sizeof(fds) - strlen(fds) - 1);
		}
		fclose(f);
	}
	demo_log(
		"torv_system: %d; the caller holds socket %d, the child's shell sees descriptors: %s",
		result, socket_fd, fds);
	demo_log("torv_system(\"exit 3\") gives %d: only a failed start is an error",
		 torv_system("exit 3"));
	close(socket_fd);
}

void show_audio()
{
	constexpr int kSamples = 160; // 20 ms at 8 kHz
	int16_t buf[2 * kSamples];
	for (int n = 0; n < kSamples; ++n)
		buf[n] = static_cast<int16_t>(lround(16000 * sin(2 * M_PI * 1000.0 * n / 8000)));
	int32_t state[AUDIO_PCM_UPSAMPLE_STATE_WORDS];
	audio_pcm_double_upsample_init(state, sizeof(state));
	int up = audio_pcm_double_upsample(buf, kSamples * 2, state);
	int peak = 0;
	for (int n = 40; n < up / 2; ++n)
		peak = std::max(peak, std::abs(int{buf[n]}));
	int down = audio_pcm_half_downsample(buf, up);
	demo_log("audio: 1 kHz tone, %d bytes at 8 kHz -> %d bytes at 16 kHz (peak %d of 16000) -> "
		 "%d bytes at 8 kHz",
		 kSamples * 2, up, peak, down);
}

void show_helpers()
{
	char path[PATH_MAX];
	snprintf(path, sizeof(path), "%s/sys_cache.bin", demo_output_dir());
	int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
	char block[4096];
	memset(block, 'x', sizeof(block));
	for (int i = 0; i < 16; ++i)
		if (write(fd, block, sizeof(block)) < 0)
			break;
	int dropped = drop_file_cache(fd, 1);
	close(fd);
	demo_log(
		"file cache: drop_file_cache(64 KiB file, flush first) = %d, on a closed descriptor = %d",
		dropped, drop_file_cache(fd, 0));
	unlink(path);
	demo_log("region: corners inside 0..10000 -> %d, one corner at 10001 -> %d",
		 is_valid_quadrangle(0, 0, 10000, 0, 10000, 10000, 0, 10000),
		 is_valid_quadrangle(0, 0, 10001, 0, 10000, 10000, 0, 10000));
}

int run_sys()
{
	show_arming();
	show_command();
	show_audio();
	show_helpers();
	return 0;
}

} // namespace

DEMO_SECTION(80, sys, "System services: arming schedule, command runner, audio, file cache",
	     run_sys);
