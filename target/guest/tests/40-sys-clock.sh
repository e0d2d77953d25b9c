# SPDX-License-Identifier: MIT
# The system clock, the PL031 RTC (and the callback path with the RTC
# hidden) and the command runner through libutils, for real.
. /tests/lib.sh
check "clock, RTC and command runner" sys_board_check --set-clock
finish
