#!/bin/sh
# SPDX-License-Identifier: MIT
# smoke.sh BUILD_DIR WORK_DIR BUS
# What a device gets, tried from outside: installs BUILD_DIR under WORK_DIR
# (the runtime component as an image, the whole as a sysroot), builds
# smoke.c against the sysroot's headers through pkg-config and runs it with
# its bus part over BUS (usersock or none), then runs each tool of the
# image: --help, --version and -V, an unknown option, help that cannot be
# written, and with BUS usersock a message from dms send to dms listen.
# Runs in a network namespace of its own (cmake/in-netns.sh). $CC, $LINK_BEFORE,
# $LINK_AFTER, $RUN, $LIBDIR, $BINDIR and $VERSION as for run.sh.
set -eu
build=$1 work=$2 bus=$3
: "${CC:=cc}" "${LINK_BEFORE:=}" "${LINK_AFTER:=}" "${RUN:=}" "${LIBDIR:=lib}" "${BINDIR:=bin}"
: "${VERSION:?}"
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"

fail() { echo "smoke: $*" >&2; exit 1; }

image=$work/image sysroot=$work/sysroot
DESTDIR=$image cmake --install "$build" --prefix /usr --component runtime >/dev/null
DESTDIR=$sysroot cmake --install "$build" --prefix /usr >/dev/null

export PKG_CONFIG_LIBDIR=$sysroot/usr/$LIBDIR/pkgconfig
$CC -Wall -Wextra -Werror $LINK_BEFORE -o "$work/smoke" "$here/smoke.c" \
	$(pkg-config --cflags --libs libutils libdms) -lpthread $LINK_AFTER
LD_LIBRARY_PATH=$sysroot/usr/$LIBDIR $RUN "$work/smoke" --bus "$bus"

export LD_LIBRARY_PATH=$image/usr/$LIBDIR
bin=$image/usr/$BINDIR
# run TOOL ARGS...: the tool's status in $rc, its streams in $work/out and $work/err.
run() {
	prog=$1
	shift
	rc=0
	$RUN "$bin/$prog" "$@" >"$work/out" 2>"$work/err" || rc=$?
}
for tool in dms pantiltctl ptzd ptzctl; do
	run $tool --help
	[ $rc = 0 ] && grep -q "^usage: $tool " "$work/out" || fail "$tool --help: status $rc"
	for v in --version -V; do
		run $tool $v
		[ $rc = 0 ] && [ "$(cat "$work/out")" = "$tool $VERSION" ] ||
			fail "$tool $v: status $rc, '$(cat "$work/out")'"
	done
	run $tool --no-such-option
	[ $rc = 2 ] && grep -q "Try '$tool --help'" "$work/err" ||
		fail "$tool --no-such-option: status $rc, '$(cat "$work/err")'"
	# The reason of the failed write, not a bare I/O error, whichever way
	# the C library buffers.
	for v in --help --version; do
		rc=0
		$RUN "$bin/$tool" $v >/dev/full 2>"$work/err" || rc=$?
		[ $rc = 1 ] && grep -q "^$tool: write error: No space left on device" "$work/err" ||
			fail "$tool $v >/dev/full: status $rc, '$(cat "$work/err")'"
	done
	echo "ok   $tool: help, version, bad option, unwritable output"
done

if [ "$bus" = usersock ]; then
	dms="$RUN $bin/dms --transport usersock"
	$dms listen --as 7701 --count 1 --timeout 10000 40 >"$work/listen.out" 2>"$work/listen.err" &
	listener=$!
	i=0
	until grep -q "listening as module 7701" "$work/listen.err"; do
		i=$((i + 1))
		[ $i -lt 100 ] || fail "dms listen did not start: $(cat "$work/listen.err")"
		sleep 0.1
	done
	$dms send --as 7702 --to 7701 40 "from the image" >"$work/send.out" ||
		fail "dms send: $(cat "$work/send.out")"
	wait $listener || fail "dms listen: status $?"
	# One line on stdout: the message, without the banner.
	[ "$(wc -l <"$work/listen.out")" = 1 ] &&
		grep -q ' src 7702 mid 40 len 14 text "from the image"$' "$work/listen.out" ||
		fail "dms listen printed '$(cat "$work/listen.out")'"
	echo "ok   dms send to dms listen over NETLINK_USERSOCK"
fi
echo "smoke: the installed libraries and tools passed"
