#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Stage of ./dev test: the instruction counts of bench/isa against their
# baseline. A count gate, not a timed test: it fails when a row of ours grew
# past its tolerance (0 % pure computation, 5 % where the clock is read).
set -euo pipefail
cd "$(dirname "$0")/.."
exec bench/isa/run.sh --gate
