#!/bin/sh
# SPDX-License-Identifier: MIT
# check-version.sh ROOT VERSION: the files that cannot take the version from
# CMake (the DKMS config, the changelog's newest entry) say VERSION too.
set -eu
root=$1 version=$2
status=0
dkms=$(sed -n 's/^PACKAGE_VERSION="\(.*\)"$/\1/p' "$root/motor/dkms.conf")
[ "$dkms" = "$version" ] || { echo "motor/dkms.conf: PACKAGE_VERSION $dkms, not $version"; status=1; }
newest=$(sed -n 's/^## \([0-9][0-9.]*\).*/\1/p' "$root/CHANGELOG.md" | head -n 1)
[ "$newest" = "$version" ] || { echo "CHANGELOG.md: newest entry $newest, not $version"; status=1; }
[ $status -eq 0 ] && echo "version $version in dkms.conf and CHANGELOG.md"
exit $status
