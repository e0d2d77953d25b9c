// SPDX-License-Identifier: MIT
// Text conversions and CRC-16 against their peers in the same run: glibc
// iconv for UTF-8/UCS-2/GB2312, a scan of the code tables per character for
// UTF-8 -> GB2312, and CRC-16 a byte at a time from one table and a bit at
// a time. Ends with a ratio table
// (peer time / our time; above 1 means ours is faster).
#include <utils/bytes.h>
#include <utils/gb2312.h>
#include <utils/utf8.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <map>
#include <string>
#include <vector>

namespace {

// Each unit becomes one to three UTF-8 bytes, since a 16-bit value never needs a fourth. The
// buffer therefore has no room for a terminator, and append relies on the converter's return value
// as the byte count.
std::string utf8_of_units(const std::vector<uint16_t> &units)
{
	std::string out;
	for (uint16_t u : units) {
		char bytes[3];
		out.append(bytes, charsetUCS2ToUTF8(bytes, u));
	}
	return out;
}

// 16 bytes: ASCII, two hanzi, a Latin letter.
const std::string kShortUtf8 = "Cam 1 \xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9:";
// Adds whole copies only, so the text never ends inside a multi-byte character. 16 goes into 4096
// exactly 256 times, giving 4096 bytes and 256 * 11 = 2816 characters.
std::string long_utf8()
{
	std::string s;
	while (s.size() + kShortUtf8.size() <= 4096)
		s += kShortUtf8;
	return s;
}

// 100 characters as in an on-screen title: 80 hanzi spread over the
// table and 20 ASCII letters, as UTF-8 and as GB2312.
std::string title_utf8()
{
	std::vector<uint16_t> units;
	// Every fifth character is a letter: i = 4 gives 'e'. The others step through the table by
	// 677, wrapping at 6763: i = 1 reads entry 1359, i = 10 reads 682 + 7 = 689. The highest
	// possible index is 682 + 6762 = 7444, the last one the scan below looks at. 677 and 6763
	// share no factor, so no entry repeats within the 100.
	for (int i = 0; i < 100; i++)
		units.push_back(i % 5 == 4 ? static_cast<uint16_t>('a' + i % 26)
					   : gUCS2Table[682 + (i * 677) % 6763]);
	return utf8_of_units(units);
}

std::string to_gb2312(const std::string &utf8)
{
	// Fixed size, enough for the title: 80 two-byte codes and 20 letters make 180 bytes plus the
	// terminator. A longer text needs a larger buffer.
	char out[512];
	const int n = charsetUTF8ToGB2312String(out, sizeof out, utf8.c_str(),
						static_cast<int>(utf8.size()));
	// The converter's count includes the terminating zero, which is dropped here so that size() is
	// the text alone.
	return std::string(out, n - 1);
}

std::string to_ucs2(const std::string &utf8)
{
	// ASCII is the worst case, each byte growing to two, and the last 2 bytes are for the
	// terminator. The 16-byte text gets 34 bytes and uses 22 of them plus the terminator.
	std::vector<char> out(utf8.size() * 2 + 2);
	const int n = charsetUTF8ToUCS2String(out.data(), static_cast<int>(out.size()),
					      utf8.c_str(), static_cast<int>(utf8.size()));
	return std::string(out.data(), n - 2);
}

// UCS-2 -> GB2312 as a scan of gUCS2Table and gSectionTable per character.
int scan_ucs2_to_gb2312(char *out, int out_size, const unsigned char *in)
{
	// out_size must be at least 1, because the terminator is written even when no character fits.
	int i = 0;
	for (;; in += 2) {
		// Units are read low byte first, whatever the byte order of the machine.
		const unsigned u = in[0] | in[1] << 8;
		if (u == 0)
			break;
		if (u < 0x80) {
			if (i + 1 > out_size - 1)
				break;
			out[i++] = static_cast<char>(u);
			continue;
		}
		// Room is checked for both bytes of a code plus the terminator, so a full buffer cuts the
		// text between characters and never leaves half a code.
		if (i + 2 > out_size - 1)
			break;
		int index = 0;
		// Leaves index at 7445 when the character is not in the table, after comparing every
		// entry.
		while (index < 7445 && gUCS2Table[index] != u)
			index++;
		// FF FF stays in place as the substitute if no table entry or no row matches.
		out[i] = out[i + 1] = '\xFF';
		// A row holds the first and last table index of its section, both inclusive. The row
		// number gives the lead byte and the distance from the first index the trail byte: row 15,
		// three entries in, becomes B0 A4.
		for (int row = 0; index < 7445 && row < 87; row++) {
			if (gSectionTable[row][0] <= index && index <= gSectionTable[row][1]) {
				out[i] = static_cast<char>(0xA1 + row);
				out[i + 1] =
					static_cast<char>(0xA1 + index - gSectionTable[row][0]);
				break;
			}
		}
		i += 2;
	}
	out[i] = 0;
	// The count includes the terminator, so an empty input returns 1.
	return i + 1;
}

// The classic loop over one 256-entry table, a byte at a time.
struct ByteTable {
	// Entry i is what eight bit steps make of i, with 0xA001 as the polynomial for shifting right.
	// For example t[0x80] is 0xA001: seven plain shifts bring the bit down to 1, and the eighth
	// applies the polynomial.
	ByteTable()
	{
		for (unsigned i = 0; i < 256; i++) {
			unsigned crc = i;
			for (int bit = 0; bit < 8; bit++)
				crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
			t[i] = static_cast<uint16_t>(crc);
		}
	}
	uint16_t t[256];
};

// The low byte of the CRC combined with the next input byte picks the entry, and the remaining
// high byte moves down. The single byte 01 gives t[1] = 0xC0C1; no input gives 0.
unsigned crc16_bytewise(const ByteTable &table, const unsigned char *p, size_t len)
{
	unsigned crc = 0;
	for (size_t i = 0; i < len; i++)
		crc = table.t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
	return crc;
}

// Computes the same value as crc16_bytewise, doing for each input byte the eight steps that
// ByteTable does in advance.
unsigned crc16_bitwise(const unsigned char *p, size_t len)
{
	unsigned crc = 0;
	for (size_t i = 0; i < len; i++) {
		crc ^= p[i];
		for (int bit = 0; bit < 8; bit++)
			crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
	}
	return crc;
}

void run_iconv(benchmark::State &state, const char *to, const char *from, const std::string &in)
{
	iconv_t cd = iconv_open(to, from);
	if (cd == reinterpret_cast<iconv_t>(-1)) {
		// A skipped run counts as an error, so the reporter stores no time and the final table
		// omits its row.
		state.SkipWithError("iconv_open failed");
		return;
	}
	std::vector<char> out(in.size() * 4 + 16);
	// No reset between calls: these encodings have no shift state and every
	// input ends on a whole character, so each call starts from the initial
	// state anyway, as a caller converting one string after another would.
	for (auto _ : state) {
		// iconv advances both pointers and lowers both counts, so all four are set again for each
		// pass; otherwise the second pass would have no input left. The cast only satisfies
		// iconv's non-const parameter.
		char *src = const_cast<char *>(in.data());
		size_t src_left = in.size();
		char *dst = out.data();
		size_t dst_left = out.size();
		if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
			state.SkipWithError("iconv refused the input");
			break;
		}
		benchmark::DoNotOptimize(dst);
	}
	iconv_close(cd);
	// Counts input bytes, as run() does, so the throughput of both sides is comparable.
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// fn must return a value: handing it to DoNotOptimize keeps the compiler from dropping the call.
template <typename Fn> void run(benchmark::State &state, size_t bytes, Fn fn)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(fn());
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// ours and peer must match the registered benchmark names exactly, or the row is left out. goal is
// only printed, not checked.
struct Comparison {
	std::string ours, peer, goal;
};

// Remembers each benchmark's time for the table at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs)
			if (!r.error_occurred)
				ns[r.benchmark_name()] = r.GetAdjustedRealTime();
	}
	std::map<std::string, double> ns;
};

} // namespace

int main(int argc, char **argv)
{
	// Static, so that the capture-less lambdas below can use these objects.
	static const std::string short_utf8 = kShortUtf8;
	static const std::string long_text = long_utf8();
	static const std::string short_ucs2 = to_ucs2(short_utf8);
	static const std::string long_ucs2 = to_ucs2(long_text);
	static const std::string title = title_utf8();
	static const std::string title_gb = to_gb2312(title);
	static const std::string title_ucs2 = to_ucs2(title);
	static std::vector<char> out(16384);
	static std::vector<unsigned char> crc_data(4096);
	// The factor 7 is odd, so each stretch of 256 bytes contains every byte value once: 3, 10, 17
	// and so on.
	for (size_t i = 0; i < crc_data.size(); i++)
		crc_data[i] = static_cast<unsigned char>(i * 7 + 3);

	struct Text {
		const char *name;
		const std::string *utf8, *ucs2;
	};
	std::vector<Comparison> table;
	for (const Text &t :
	     {Text{"short16", &short_utf8, &short_ucs2}, Text{"long4k", &long_text, &long_ucs2}}) {
		const std::string to = std::string("utf8_to_ucs2/") + t.name;
		const std::string back = std::string("ucs2_to_utf8/") + t.name;
		// Captures t by value because the benchmarks run after this loop has ended. The strings it
		// points to are static and still exist then.
		benchmark::RegisterBenchmark((to + "/ours").c_str(), [t](benchmark::State &s) {
			run(s, t.utf8->size(), [&] {
				return charsetUTF8ToUCS2String(
					out.data(), static_cast<int>(out.size()), t.utf8->c_str(),
					static_cast<int>(t.utf8->size()));
			});
		});
		benchmark::RegisterBenchmark((to + "/iconv").c_str(), [t](benchmark::State &s) {
			run_iconv(s, "UCS-2LE", "UTF-8", *t.utf8);
		});
		benchmark::RegisterBenchmark((back + "/ours").c_str(), [t](benchmark::State &s) {
			run(s, t.ucs2->size(), [&] {
				return charsetUCS2ToUTF8String(
					out.data(), static_cast<int>(out.size()), t.ucs2->data(),
					static_cast<int>(t.ucs2->size()));
			});
		});
		benchmark::RegisterBenchmark((back + "/iconv").c_str(), [t](benchmark::State &s) {
			run_iconv(s, "UTF-8", "UCS-2LE", *t.ucs2);
		});
		const char *goal = std::string(t.name) == "short16" ? ">= 2" : "-";
		table.push_back({to + "/ours", to + "/iconv", goal});
		table.push_back({back + "/ours", back + "/iconv", goal});
	}

	benchmark::RegisterBenchmark("gb2312_to_utf8/title100/ours", [](benchmark::State &s) {
		run(s, title_gb.size(), [] {
			return charsetGB2312ToUTF8String(out.data(), static_cast<int>(out.size()),
							 title_gb.data(),
							 static_cast<int>(title_gb.size()));
		});
	});
	benchmark::RegisterBenchmark("gb2312_to_utf8/title100/iconv", [](benchmark::State &s) {
		run_iconv(s, "UTF-8", "EUC-CN", title_gb);
	});
	benchmark::RegisterBenchmark("utf8_to_gb2312/title100/ours", [](benchmark::State &s) {
		run(s, title.size(), [] {
			return charsetUTF8ToGB2312String(out.data(), static_cast<int>(out.size()),
							 title.c_str(),
							 static_cast<int>(title.size()));
		});
	});
	benchmark::RegisterBenchmark("utf8_to_gb2312/title100/iconv", [](benchmark::State &s) {
		run_iconv(s, "EUC-CN", "UTF-8", title);
	});
	benchmark::RegisterBenchmark("utf8_to_gb2312/title100/scan", [](benchmark::State &s) {
		run(s, title.size(), [] {
			// The scan starts from UCS-2, so this first step is timed as well. The title needs 200
			// bytes and a 2-byte terminator, which fits in work.
			unsigned char work[256];
			charsetUTF8ToUCS2String(work, sizeof work, title.c_str(),
						static_cast<int>(title.size()));
			return scan_ucs2_to_gb2312(out.data(), static_cast<int>(out.size()), work);
		});
	});
	benchmark::RegisterBenchmark("ucs2_to_gb2312/title100/ours", [](benchmark::State &s) {
		run(s, title_ucs2.size(), [] {
			return charsetUCS2ToGB2312String(out.data(), static_cast<int>(out.size()),
							 title_ucs2.c_str());
		});
	});
	benchmark::RegisterBenchmark("ucs2_to_gb2312/title100/scan", [](benchmark::State &s) {
		run(s, title_ucs2.size(), [] {
			return scan_ucs2_to_gb2312(
				out.data(), static_cast<int>(out.size()),
				reinterpret_cast<const unsigned char *>(title_ucs2.c_str()));
		});
	});
	table.push_back({"gb2312_to_utf8/title100/ours", "gb2312_to_utf8/title100/iconv", ">= 1"});
	table.push_back({"utf8_to_gb2312/title100/ours", "utf8_to_gb2312/title100/iconv", ">= 1"});
	table.push_back({"utf8_to_gb2312/title100/ours", "utf8_to_gb2312/title100/scan", ">= 50"});
	table.push_back({"ucs2_to_gb2312/title100/ours", "ucs2_to_gb2312/title100/scan", ">= 50"});

	benchmark::RegisterBenchmark("crc16/4k/ours", [](benchmark::State &s) {
		run(s, crc_data.size(),
		    [] { return crc16(crc_data.data(), static_cast<int>(crc_data.size())); });
	});
	benchmark::RegisterBenchmark("crc16/4k/bitwise", [](benchmark::State &s) {
		run(s, crc_data.size(),
		    [] { return crc16_bitwise(crc_data.data(), crc_data.size()); });
	});
	benchmark::RegisterBenchmark("crc16/4k/bytewise", [](benchmark::State &s) {
		// Built on first entry, before run() starts the timed loop, so filling the table is not
		// measured.
		static const ByteTable byte_table;
		run(s, crc_data.size(),
		    [] { return crc16_bytewise(byte_table, crc_data.data(), crc_data.size()); });
	});
	table.push_back({"crc16/4k/ours", "crc16/4k/bytewise", "-"});
	table.push_back({"crc16/4k/ours", "crc16/4k/bitwise", "-"});

	// Takes the library's own options out of argv and must come before the run, or a filter would
	// have no effect.
	benchmark::Initialize(&argc, argv);
	RecordingReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	printf("\n%-32s %12s %12s %8s %6s  %s\n", "ours", "ours ns", "peer ns", "ratio", "goal",
	       "peer");
	for (const Comparison &c : table) {
		// A filtered-out or failed benchmark has no entry. Testing with count first also matters
		// because operator[] would insert a time of 0 and spoil the ratio.
		if (!reporter.ns.count(c.ours) || !reporter.ns.count(c.peer))
			continue;
		const double ours = reporter.ns[c.ours], peer = reporter.ns[c.peer];
		// With 50 ns for ours and 125 ns for the peer, the ratio is 2.50. The peer column shows
		// only what follows the last slash, such as "iconv".
		printf("%-32s %12.1f %12.1f %8.2f %6s  %s\n", c.ours.c_str(), ours, peer,
		       peer / ours, c.goal.c_str(), c.peer.substr(c.peer.rfind('/') + 1).c_str());
	}
	benchmark::Shutdown();
	return 0;
}
