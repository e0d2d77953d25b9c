#!/bin/sh
# SPDX-License-Identifier: MIT
# run.sh BUILD_DIR [demo args]: runs the demo in a private network namespace
# of its own (loopback only) when we may make one, so that its bus peers and
# servers never meet anything else on this machine.
set -eu
build=$1; shift
demo=$build/tools/demo/demo
if unshare -n true 2>/dev/null; then
	exec unshare -n sh -c 'ip link set lo up 2>/dev/null; exec "$0" "$@"' "$demo" "$@"
elif unshare -Urn true 2>/dev/null; then
	exec unshare -Urn sh -c 'ip link set lo up 2>/dev/null; exec "$0" "$@"' "$demo" "$@"
fi
echo "run.sh: no private network namespace here; running on this host's loopback" >&2
exec "$demo" "$@"
