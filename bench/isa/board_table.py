#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The bus round-trip table of the board run (board.sh).

board_table.py CONSOLE PLUGIN_LOG KERNEL_LABEL

CONSOLE holds bus_round_trips' "region K ROW SIDE TRIPS" lines, PLUGIN_LOG
the plugin's "mark N user U kernel K" lines (totals since boot at the N-th
mark); run K lies between marks 2K - 1 and 2K. Prints instructions per
round trip, user and kernel apart, each side's median over its runs with
the range, and the whole board's ratio library / raw beside its goal
(lower is better). Exits 1 when the runs are incomplete.
"""
import statistics
import sys

# row: (label, goal for library / raw over the whole board)
ROWS = {
    "round_trip_64": ("bus round trip 64 B", 1.10),
    "round_trip_8192": ("bus round trip 8 KiB", 2.8),
}


def read_runs(console, plugin_log):
    regions = []
    intact = False
    with open(console, errors="replace") as f:
        for line in f:
            p = line.split()
            if len(p) == 5 and p[0] == "region":
                regions.append((int(p[1]), p[2], p[3], int(p[4])))
            intact |= line.startswith("bus_round_trips: every echo intact")
    marks = {}
    with open(plugin_log) as f:
        for line in f:
            p = line.split()
            if len(p) == 6 and p[0] == "mark":
                marks[int(p[1])] = (int(p[3]), int(p[5]))
    if not regions or not intact:
        sys.exit("board_table.py: bus_round_trips did not finish with every echo intact")
    runs = {}
    for k, row, side, trips in regions:
        begin, end = marks.get(2 * k - 1), marks.get(2 * k)
        if begin is None or end is None:
            sys.exit(f"board_table.py: run {k} ({row} {side}) has no marks in the plugin log")
        user = (end[0] - begin[0]) / trips
        kernel = (end[1] - begin[1]) / trips
        runs.setdefault((row, side), []).append((user, kernel))
    return runs


def fmt(x):
    return f"{x:,.0f}"


def spread(values):
    """Median and range, as text."""
    med = statistics.median(values)
    lo, hi = min(values), max(values)
    if hi - lo < 0.5:
        return fmt(med)
    return f"{fmt(med)} ({fmt(lo)}-{fmt(hi)})"


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    console, plugin_log, kernel = sys.argv[1:4]
    runs = read_runs(console, plugin_log)
    count = len(next(iter(runs.values())))
    print(f"Bus round trips on the board, {kernel}:")
    print(f"qemu-system-arm -M versatilepb -cpu arm926, every process and the kernel counted; "
          f"instructions per round trip,\nmedian of {count} runs (range); ratio = library / raw "
          "datagrams over the whole board (lower is better)")
    head = (f"{'row':22} {'side':5} {'user':>10} {'kernel':>26} {'whole board':>26} "
            f"{'ratio':>18}  goal")
    print(head)
    print("-" * len(head))
    for row, (label, goal) in ROWS.items():
        ours, raw = runs.get((row, "dms")), runs.get((row, "raw"))
        if not ours or not raw:
            sys.exit(f"board_table.py: no runs of {row}")
        ratios = [(u + k) / (ru + rk) for (u, k), (ru, rk) in zip(ours, raw)]
        med = statistics.median(ratios)
        ratio_text = f"{med:.2f} ({min(ratios):.2f}-{max(ratios):.2f})"
        mark = "ok" if med <= goal else "MISSED"
        for side, values in (("dms", ours), ("raw", raw)):
            user = spread([u for u, _ in values])
            kern = spread([k for _, k in values])
            whole = spread([u + k for u, k in values])
            tail = f"{ratio_text:>18}  <= {goal:g} {mark}" if side == "dms" else ""
            print(f"{label if side == 'dms' else '':22} {side:5} {user:>10} {kern:>26} "
                  f"{whole:>26} {tail}")
    print("\nUser instructions repeat exactly from run to run. Kernel counts include "
          "timer interrupts, the\nscheduler and deferred kernel work, and vary by a few per "
          "cent; now and then an 8 KiB run\ncarries the kernel's lazy purge of the vmalloc "
          "areas that netlink takes for large datagrams\n(up to a fifth more). Kernel = "
          "blocks at or above 0xbf000000 (modules, then the kernel) but for\nthe user "
          "helpers at 0xffff0f60-0xffff0fff.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
