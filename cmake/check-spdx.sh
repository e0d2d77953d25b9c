#!/bin/sh
# SPDX-License-Identifier: MIT
# check-spdx.sh ROOT: every tracked source file (C, C++, shell, Python,
# CMake, Kbuild, Makefile) names its licence in an SPDX-License-Identifier
# line among its first three; the kernel module's tree, the rig's modules
# and the simulator built from the driver's code say GPL-2.0 (see LICENSE).
set -eu
root=$1
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
	files=$(git ls-files)
else
	files=$(find . -type f ! -path './build/*' ! -path './.git/*' | sed 's|^\./||')
fi
status=0 checked=0
for f in $files; do
	case $f in
	*.c | *.h | *.cpp | *.sh | *.py | *.cmake | *.cmake.in | */CMakeLists.txt | CMakeLists.txt | \
		*/Kbuild | */Makefile) ;;
	*) continue ;;
	esac
	[ -f "$f" ] || continue
	checked=$((checked + 1))
	id=$(head -n 3 "$f" | sed -n 's/.*SPDX-License-Identifier: \([^*]*[^* ]\).*/\1/p' | head -n 1)
	if [ -z "$id" ]; then
		echo "$f: no SPDX-License-Identifier line"
		status=1
		continue
	fi
	case $f in
	motor/* | target/rig/* | tools/pantilt-sim/*)
		case $id in
		GPL-2.0 | "GPL-2.0 WITH Linux-syscall-note") ;;
		*) echo "$f: $id, but this tree is GPL-2.0"; status=1 ;;
		esac
		;;
	esac
done
[ $status -eq 0 ] && echo "$checked source files name their licence"
exit $status
