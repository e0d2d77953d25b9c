#!/bin/sh
# SPDX-License-Identifier: MIT
# check-help.sh TOOL PAGE.scd PENDING: every option that "TOOL --help" shows
# is described in the page's SYNOPSIS, COMMANDS or OPTIONS, and every option
# described there is in --help. PENDING lists, as "tool option" lines,
# options the page already describes for work that has not landed in the
# tool yet: they are reported, not failed, and listing one that --help shows
# fails, so the list cannot go stale.
set -eu
tool=$1 page=$2 pending=$3
name=$(basename "$page" .1.scd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Short options are a dash and one letter; long ones two dashes and a word.
# --opt is the placeholder of "--opt VALUE or --opt=VALUE".
options() {
	sed 's/[*_\\]//g' | grep -oE '(^|[^A-Za-z0-9_-])(--[a-z][a-z0-9-]*|-[A-Za-z])($|[^A-Za-z0-9_-])' |
		grep -oE -- '--?[A-Za-z][a-z0-9-]*' | grep -vx -- '--opt' | sort -u
}

"$tool" --help >"$work/help" || { echo "$name: '$tool --help' failed"; exit 1; }
options <"$work/help" >"$work/in-help"
awk '/^# / { keep = ($2 == "SYNOPSIS" || $2 == "COMMANDS" || $2 == "OPTIONS"); next } keep' "$page" |
	options >"$work/in-page"
grep -E "^$name " "$pending" | sed 's/^[^ ]* //' | sort -u >"$work/pending" || true

status=0
for o in $(comm -23 "$work/in-help" "$work/in-page"); do
	echo "$name: option $o is in '$name --help' but not in $(basename "$page")"
	status=1
done
for o in $(comm -13 "$work/in-help" "$work/in-page"); do
	if grep -qx -- "$o" "$work/pending"; then
		echo "$name: option $o is in $(basename "$page") and pending in the tool"
	else
		echo "$name: option $o is in $(basename "$page") but not in '$name --help'"
		status=1
	fi
done
for o in $(comm -12 "$work/in-help" "$work/pending"); do
	echo "$name: option $o is in '$name --help' now: remove it from $(basename "$pending")"
	status=1
done
[ $status -eq 0 ] && echo "$name: --help and $(basename "$page") agree on $(wc -l <"$work/in-help") options"
exit $status
