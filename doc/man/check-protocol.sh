#!/bin/sh
# SPDX-License-Identifier: MIT
# check-protocol.sh HEADER PAGE.scd: the protocol page names every constant
# of the header as "NAME (VALUE)" with the header's value, and no constant
# that the header lacks (a name ending in "_", as PTZD_ERR_, is a family).
set -eu
header=$1 page=$2
text=$(sed 's/[*\\]//g' "$page")
defined=$(sed -n 's/^#define \(PTZD_[A-Z0-9_]*\) \([^ ]*\).*/\1 \2/p' "$header")
[ -n "$defined" ] || { echo "$header: no PTZD_ constants"; exit 1; }
status=0
while read -r name value; do
	value=$(printf '%s' "$value" | tr -d '()')
	if ! printf '%s\n' "$text" | grep -qF -- "$name ($value)"; then
		echo "$(basename "$page"): no \"$name ($value)\" as $(basename "$header") defines it"
		status=1
	fi
done <<EOF
$defined
EOF
for name in $(printf '%s\n' "$text" | grep -oE 'PTZD_[A-Z0-9_]+' | grep -v '_$' | sort -u); do
	if ! printf '%s\n' "$defined" | grep -q "^$name "; then
		echo "$(basename "$page"): $name is not in $(basename "$header")"
		status=1
	fi
done
[ $status -eq 0 ] && echo "$(basename "$page"): $(printf '%s\n' "$defined" | wc -l) constants as $(basename "$header") defines them"
exit $status
