#!/bin/sh
# SPDX-License-Identifier: MIT
# in-netns.sh PROGRAM [ARGS...]: runs a test in a network namespace of its
# own (loopback only, down). As root that is a plain new namespace; as
# anyone else it sits in a new user namespace where the test is root, which
# Debian's kernels allow by default.
if unshare --net true 2>/dev/null; then
	exec unshare --net "$@"
fi
if unshare --user --map-root-user --net true 2>/dev/null; then
	exec unshare --user --map-root-user --net "$@"
fi
echo "in-netns.sh: cannot make a network namespace: run the tests as root, or allow" \
	"user namespaces (sysctl kernel.unprivileged_userns_clone=1)" >&2
exit 1
