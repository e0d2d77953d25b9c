#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ./dev board [--kernel 4.4|6.1]: builds what the board needs and boots it
# with the rig and pantilt loaded and a shell on the console (try pantiltctl
# and dms; "guest_exit 0" or Ctrl-A x leaves).  4.4, the device's kernel, is
# the default.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
. target/board.sh
version=4.4
while [ $# -gt 0 ]; do
	case $1 in
	--kernel) version=${2:?--kernel needs 4.4 or 6.1}; shift 2 ;;
	--kernel=*) version=${1#--kernel=}; shift ;;
	*) echo "usage: ./dev board [--kernel 4.4|6.1]" >&2; exit 2 ;;
	esac
done
kernel_select "$version"
board_prepare_common
board_prepare_kernel "$version"
board_qemu shell
exec "${BOARD_QEMU[@]}" -serial mon:stdio
