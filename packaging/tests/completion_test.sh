#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# completion_test.sh COMPLETION BINDIR...: the bash completion of dms,
# pantiltctl, ptzctl and ptzd, from the tools in BINDIR, offers what each line of
# the table below expects, and every long option of a tool's --help.
set -u
completion=$1
shift
for d in "$@"; do PATH=$d:$PATH; done
# shellcheck source=/dev/null
. "$completion"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/presets.a" "$work/presets.b" "$work/payload.bin"

failed=0
# offers "WORDS BEFORE THE CURSOR" "WORD AT THE CURSOR" EXPECTED...: the
# completion offers exactly EXPECTED (sorted), or with EXPECTED "+", at
# least the words after it.
offers() {
	local before=$1 cur=$2 got want
	shift 2
	read -ra COMP_WORDS <<<"$before"
	COMP_WORDS+=("$cur")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	"_pantilt_${COMP_WORDS[0]}"
	got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')
	if [ "${1:-}" = + ]; then
		shift
		local w
		for w in "$@"; do
			case " $got" in *" $w "*) ;; *) echo "FAIL '$before $cur': $w not in: $got"; failed=1; return ;; esac
		done
	else
		want=$(printf '%s\n' "$@" | sed '/^$/d' | sort | tr '\n' ' ')
		[ "$got" = "$want" ] || { echo "FAIL '$before $cur': got '$got', want '$want'"; failed=1; return; }
	fi
	echo "ok   '$before $cur'"
}

offers "dms" "" listen logd neighbours send
offers "dms" "--" --help --transport --version
offers "dms --transport" "" netlink usersock
offers "dms --transport usersock" "li" listen
offers "dms listen" "--" --as --count --timeout
offers "dms send --as 7" "" # a module id: nothing to offer
offers "dms send --as 7 4601" "@$work/pay" "@$work/payload.bin"
offers "pantiltctl" "st" status stop
offers "pantiltctl -y move" "--" --by --no-clamp --phy --speed --to --wait
offers "pantiltctl run" "" down up
offers "pantiltctl calibrate" "" down opposite stay up
offers "pantiltctl --device" "$work/pre" "$work/presets.a" "$work/presets.b"
offers "ptzd" "--" + --help --id --presets --quiet --version --x-device --y-device
offers "ptzd --presets" "$work/presets." "$work/presets.a" "$work/presets.b"
offers "ptzd -p" "$work/presets.a" "$work/presets.a"
offers "ptzd --id" "" # a number
offers "ptzctl" "p" patrol preset
offers "ptzctl" "--" --as --help --ptzd --timeout --transport --version
offers "ptzctl --transport" "" netlink usersock
offers "ptzctl move" "--" --apart --by --pan --pan-speed --speed --steps --tilt --tilt-speed --wait
offers "ptzctl --ptzd 4600 continuous" "--" --for --pan --steps --tilt
offers "ptzctl move --pan" "" # a number
offers "dms --transport" "=" netlink usersock
offers "dms --transport =" "u" usersock

# Nothing a tool documents is left out ("--opt" stands for any option).
for tool in dms pantiltctl ptzctl ptzd; do
	read -ra documented <<<"$("$tool" --help | grep -oE -- '--[a-z][a-z-]*' | grep -vx -- --opt | sort -u | tr '\n' ' ')"
	offered=""
	for cmd in "" $(_pantilt_help "$tool" | sed -nE 's/^  ([a-z][a-z-]*)( .*)?$/\1/p'); do
		COMP_WORDS=("$tool" $cmd --)
		COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
		"_pantilt_$tool"
		offered="$offered ${COMPREPLY[*]}"
	done
	for o in "${documented[@]}"; do
		case " $offered " in *" $o "*) ;; *) echo "FAIL $tool: $o is documented but never offered"; failed=1 ;; esac
	done
done
[ $failed = 0 ] && echo "completion: every case passed"
exit $failed
