#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ./dev board: builds what the board needs and boots it with a shell on the
# console (try pantiltctl and dms; "guest_exit 0" or Ctrl-A x leaves).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
. target/board.sh
board_prepare
board_qemu shell
exec "${BOARD_QEMU[@]}" -serial mon:stdio
