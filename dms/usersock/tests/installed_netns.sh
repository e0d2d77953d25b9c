#!/bin/sh
# SPDX-License-Identifier: MIT
# installed_netns.sh BUILD_DIR WORK_DIR LIBDIR, in a network namespace of
# its own: installs BUILD_DIR under WORK_DIR, builds a daemon against it
# through pkg-config, and puts it on the host bus over NETLINK_USERSOCK,
# once preloaded (built against libdms alone) and once through the one-call
# switch (linked with libdms_usersock). The default stays the bus protocol:
# neither build reaches the USERSOCK bus without being told to.
set -eu
build=$1 work=$2 libdir=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
fail() { echo "usersock: $*" >&2; exit 1; }

usr=$work/root/usr
DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null
lib=$usr/$libdir
preload=$lib/pantilt/libdms_usersock_preload.so
[ -f "$preload" ] || fail "the dev install lacks ${preload#"$work"/}"
export PKG_CONFIG_LIBDIR=$lib/pkgconfig LD_LIBRARY_PATH=$lib
cc -Wall -Wextra -Werror -o "$work/peer" "$here/peer.c" $(pkg-config --cflags --libs libdms)
cc -Wall -Wextra -Werror -DPEER_SWITCH -o "$work/peer_switch" "$here/peer.c" \
	$(pkg-config --cflags --libs libdms_usersock)

LD_PRELOAD=$preload "$work/peer" listen 7101 40 2 >"$work/listen.out" 2>"$work/listen.err" &
listener=$!
trap 'kill $listener 2>/dev/null || true' EXIT
tries=0
until grep -qx ready "$work/listen.out"; do
	kill -0 $listener 2>/dev/null || { cat "$work/listen.err"; fail "the preloaded listener did not start"; }
	tries=$((tries + 1))
	[ $tries -lt 200 ] || fail "the preloaded listener did not get ready"
	sleep 0.05
done
grep -q 'libdms_usersock_preload: the bus runs over NETLINK_USERSOCK' "$work/listen.err" ||
	fail "the preloaded listener gave no notice on standard error"
grep -q NETLINK_USERSOCK "$work/listen.out" && fail "the notice went to standard output"

# Without the preload or the switch: the bus protocol, where 7101 is not.
"$work/peer" send 7102 7101 40 unswitched >"$work/plain.log" 2>&1 &&
	fail "a plain daemon reached the USERSOCK bus"
"$work/peer_switch" netlink send 7103 7101 40 unswitched >"$work/netlink.log" 2>&1 &&
	fail "linking libdms_usersock alone switched the transport"

LD_PRELOAD=$preload "$work/peer" send 7104 7101 40 preloaded 2>"$work/send.err" ||
	{ cat "$work/send.err"; fail "the preloaded sender failed"; }
"$work/peer_switch" usersock send 7105 7101 40 switched ||
	fail "the switched sender failed"
wait $listener || { cat "$work/listen.err"; fail "the listener did not get both messages"; }
trap - EXIT
# The library's own diagnostics share standard output (an answer to a
# sender's probe can find it gone): only the peer's lines count.
expected='ready
got 9 bytes from 7104: preloaded
got 8 bytes from 7105: switched'
[ "$(grep -E '^(ready|got )' "$work/listen.out")" = "$expected" ] ||
	fail "the listener printed: $(cat "$work/listen.out")"
echo "usersock: installed daemon, preloaded and switched, on the host bus"
