#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The instruction-count table of bench_isa, and its gate.

table.py MEASURES PLUGIN_LOG BASELINE [--gate | --save]

MEASURES holds bench_isa's "measure ID ROW SIDE OPS" lines, PLUGIN_LOG the
plugin's "count ID INSTRUCTIONS SYSCALLS" lines. Each region's count less
the empty region's, over its operations, is one side of a row. --gate fails
(exit 1) when a row of ours costs more instructions or system calls per
operation than the baseline allows: nothing more for pure computation, 5 %
more where the clock is read or a loop waits. --save rewrites the baseline.
"""
import sys

PURE, CLOCK = 0.0, 5.0

# row: (label, unit, peer, goal, tolerance in per cent). A goal is either
# ("ratio", x): peer / ours at least x, or ("most", x): ours at most x.
ROWS = {
    "crc32_8k": ("CRC-32 over 8 KiB", "byte", "zlib crc32", ("ratio", 1.10), PURE),
    "bus_msg_64": ("bus message 64 B: header, CRC, check", "message", None, None, PURE),
    "get_us": ("torv_get_us", "call", "clock read, 32-bit division", ("most", 100), CLOCK),
    "timers": ("timer add + run, 1,000 one-shot", "timer", "libevent", ("ratio", 1.25), CLOCK),
    "dispatch": ("dispatch N=1", "callback", "libevent", ("ratio", 1.2), CLOCK),
    "dns_walk": ("DNS answer walk, 2 A records", "walk", "c-ares", ("ratio", 10), PURE),
    "dns_lookup": ("DNS lookup, whole, fake server", "lookup", "c-ares", ("ratio", 1.0), CLOCK),
    "pcm_up": ("PCM 8 -> 16 kHz, 20 ms", "block", "speexdsp fixed q0", ("ratio", 3), PURE),
    "pcm_down": ("PCM 16 -> 8 kHz, 20 ms", "block", "speexdsp fixed q0", ("ratio", 3), PURE),
    "checksum": ("Internet checksum", "byte", None, ("most", 3), PURE),
    "ring_64k": ("ring push + fetch, 64 KiB, 4 readers", "unit", "copying queue", ("ratio", 1.0),
                 CLOCK),
    "utf8_ucs2": ("UTF-8 -> UCS-2", "char", "iconv", ("ratio", 1.0), PURE),
    "ucs2_utf8": ("UCS-2 -> UTF-8", "char", "iconv", ("ratio", 1.0), PURE),
    "utf8_gb2312": ("UTF-8 -> GB2312", "char", "iconv", ("ratio", 1.0), PURE),
    "gb2312_utf8": ("GB2312 -> UTF-8", "char", "iconv", ("ratio", 1.0), PURE),
}

# Syscall rows that have a goal of their own (per operation, ours).
SYSCALL_GOALS = {"timers": 1.0}


def read_counts(measures, plugin_log):
    counts = {}
    with open(plugin_log) as f:
        for line in f:
            p = line.split()
            if len(p) == 4 and p[0] == "count":
                counts[int(p[1])] = (int(p[2]), int(p[3]))
    if 0 not in counts or 1 not in counts:
        sys.exit("table.py: the plugin log has no empty regions (did the plugin load?)")
    sides = {}
    with open(measures) as f:
        for line in f:
            p = line.split()
            if len(p) != 5 or p[0] != "measure":
                continue
            ident, row, side, ops = int(p[1]), p[2], p[3], int(p[4])
            if ident not in counts:
                sys.exit(f"table.py: region {ident} ({row} {side}) never ended")
            insns, calls = counts[ident]
            empty = counts[0]  # per-thread regions
            sides[(row, side)] = ((insns - empty[0]) / ops, (calls - empty[1]) / ops)
    return sides


def read_baseline(path):
    base = {}
    try:
        with open(path) as f:
            for line in f:
                p = line.split()
                if len(p) == 3 and not line.startswith("#"):
                    base[p[0]] = (float(p[1]), float(p[2]))
    except FileNotFoundError:
        pass
    return base


def fmt(x):
    return f"{x:,.1f}" if x < 100 else f"{x:,.0f}"


def goal_text(goal, calls_goal):
    if goal is None:
        text = "-"
    elif goal[0] == "ratio":
        text = f">= {goal[1]:g}"
    else:
        text = f"ours <= {goal[1]:g}"
    if calls_goal is not None:
        text += f", <= {calls_goal:g} syscall"
    return text


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    measures, plugin_log, baseline_path = sys.argv[1:4]
    mode = sys.argv[4] if len(sys.argv) > 4 else ""
    sides = read_counts(measures, plugin_log)
    base = read_baseline(baseline_path)

    print("Instructions (and system calls) per operation, qemu-arm -cpu arm926, user mode;")
    print("ratio = peer / ours (higher is better)")
    head = f"{'row':38} {'per':9} {'ours':>16} {'peer':>16} {'ratio':>7}  {'goal':24} peer"
    print(head)
    print("-" * len(head))
    failed, grown = [], []
    for row, (label, unit, peer_name, goal, tol) in ROWS.items():
        if (row, "ours") not in sides:
            failed.append(f"{row}: not measured")
            continue
        ours, ours_calls = sides[(row, "ours")]
        peer = sides.get((row, "peer"))
        ratio = peer[0] / ours if peer else None
        ours_text = fmt(ours) + (f" +{ours_calls:.2f}s" if ours_calls >= 0.005 else "")
        peer_text = ""
        if peer:
            peer_text = fmt(peer[0]) + (f" +{peer[1]:.2f}s" if peer[1] >= 0.005 else "")
        calls_goal = SYSCALL_GOALS.get(row)
        met = True
        if goal and goal[0] == "ratio" and ratio is not None:
            met = ratio >= goal[1]
        elif goal and goal[0] == "most":
            met = ours <= goal[1]
        if calls_goal is not None:
            met = met and ours_calls <= calls_goal + 0.05
        mark = "" if goal is None else (" ok" if met else " MISSED")
        ratio_text = f"{ratio:.2f}" if ratio is not None else "-"
        print(f"{label:38} {unit:9} {ours_text:>16} {peer_text:>16} {ratio_text:>7}  "
              f"{goal_text(goal, calls_goal) + mark:24} {peer_name or ''}")
        extra = sides.get((row, "peer_asm"))
        if extra:
            print(f"{'  peer with its ARMv5E assembly':38} {unit:9} {'':>16} {fmt(extra[0]):>16} "
                  f"{extra[0] / ours:>7.2f}")
        if row in base:
            limit = 1 + tol / 100
            b_insns, b_calls = base[row]
            # Baselines are stored to 0.001; what rounds to the same is equal.
            if ours > b_insns * limit + 0.0005 or ours_calls > b_calls * limit + 0.0005:
                grown.append(f"{label}: {ours:.3f} instructions + {ours_calls:.3f} syscalls "
                             f"per {unit}, baseline {b_insns:.3f} + {b_calls:.3f} "
                             f"(tolerance {tol:g} %)")
        elif mode == "--gate":
            grown.append(f"{label}: no baseline")

    print("\nTolerance over bench/isa/baseline.txt: 0 % for pure computation, 5 % for the "
          "timer, dispatch, clock,\nring and DNS lookup rows (they read the clock or wait in "
          "the loop).")
    if mode == "--save":
        with open(baseline_path, "w") as f:
            f.write("# bench/isa/run.sh --save: instructions and system calls per operation of\n"
                    "# our side of each row (qemu-arm -cpu arm926); the gate of the test\n"
                    "# command fails when a row grows past its tolerance over these.\n")
            for row in ROWS:
                if (row, "ours") in sides:
                    insns, calls = sides[(row, "ours")]
                    f.write(f"{row} {insns:.3f} {calls:.3f}\n")
        print(f"baseline written to {baseline_path}")
    for line in failed:
        print("FAILED", line)
    if mode == "--gate":
        for line in grown:
            print("GREW", line)
        if grown or failed:
            return 1
        print("gate: no row grew past its tolerance")
    elif grown:
        for line in grown:
            print("above baseline:", line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
