#!/bin/bash
# SPDX-License-Identifier: MIT
# System calls per lookup of one side of bench_dns, dnsmasq's own left out.
#   bench/dns/count_syscalls.sh BENCH ours|c-ares IN_FLIGHT LOOKUPS
# Traces each process of bench_dns --only SIDE into its own file (strace -ff),
# for LOOKUPS and twice as many lookups; the difference over LOOKUPS is the
# cost of one lookup without the set-up. Prints the total and each call.
set -euo pipefail
[ $# -eq 4 ] || { sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
bench=$1 side=$2 in_flight=$3 lookups=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# calls_of N: one line per system call name, "count name", of N lookups.
calls_of() {
	local out=$dir/$1
	mkdir "$out"
	strace -ff -o "$out/t" "$bench" --only "$side" --in-flight "$in_flight" --lookups "$1" >/dev/null
	grep -l 'execve("[^"]*dnsmasq' "$out"/t.* | xargs -r rm
	cat "$out"/t.* | grep -v -e '^+++' -e '^---' -e 'resumed>' |
		sed -E 's/^([a-z_0-9]+)\(.*/\1/' | sort | uniq -c
}

calls_of "$lookups" >"$dir/one"
calls_of $((2 * lookups)) >"$dir/two"
join -1 2 -2 2 -a 2 -e 0 -o 0,1.1,2.1 <(sort -k2 "$dir/one") <(sort -k2 "$dir/two") |
	awk -v n="$lookups" -v side="$side" -v k="$in_flight" '
	{ d = ($3 - $2) / n; total += d; if (d >= 0.01) rows[$1] = d }
	END {
		printf "%s, %d in flight: %.2f system calls per lookup\n", side, k, total
		for (name in rows) printf "  %-14s %.2f\n", name, rows[name]
	}'
