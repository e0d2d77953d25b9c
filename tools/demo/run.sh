#!/bin/sh
# SPDX-License-Identifier: MIT
# run.sh BUILD_DIR [demo args]: runs the demo in a private network namespace
# of its own (loopback only) when we may make one, so that its bus peers and
# servers never meet anything else on this machine. An ordinary user gets
# it inside a user namespace where the demo is root.
set -eu
build=$1; shift
demo=$build/tools/demo/demo
up_and_run='ip link set lo up 2>/dev/null; exec "$0" "$@"'
if unshare --net true 2>/dev/null; then
	exec unshare --net sh -c "$up_and_run" "$demo" "$@"
elif unshare --user --map-root-user --net true 2>/dev/null; then
	exec unshare --user --map-root-user --net sh -c "$up_and_run" "$demo" "$@"
fi
echo "run.sh: no private network namespace here; running on this host's loopback" >&2
exec "$demo" "$@"
