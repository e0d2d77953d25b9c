#!/bin/sh
# SPDX-License-Identifier: MIT
# abi_check_test.sh CHECK WORK CC: check-abidiff.sh (CHECK) against a
# baseline of the fixture library, for each variant of its header: which
# changes pass and which fail.
set -u
check=$1 work=$2 cc=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work/baseline"
# build NAME DEFINE: the fixture library as libfixture.so.1 in WORK/NAME.
build() {
	mkdir -p "$work/$1/include"
	cp "$here/fixture.h" "$work/$1/include/"
	$cc -g -O2 -shared -fPIC -fvisibility=hidden ${2:+-D$2} -Wl,-soname,libfixture.so.1 \
		-I"$work/$1/include" -o "$work/$1/libfixture.so.1" "$here/fixture.c"
}
build base ""
"$check" dump "$work/base/libfixture.so.1" "$work/baseline/libfixture.so.1.abi" "$work/base/include" ||
	{ echo "FAIL no baseline dumped"; exit 1; }

failed=0
# variant | define | expected result of the check
for row in "same||pass" "added function|ADDED|pass" "named result codes|NAMED_RESULTS|pass" \
	"grown record|GROWN|fail" "removed function|REMOVED|fail" "wider parameter|WIDER_PARAMETER|fail"; do
	name=${row%%|*} rest=${row#*|}
	define=${rest%%|*} want=${rest#*|}
	dir=$(echo "$name" | tr ' ' _)
	build "$dir" "$define"
	if "$check" check "$work/$dir/libfixture.so.1" "$work/baseline" "$work/$dir/include" >"$work/$dir.log" 2>&1; then
		got=pass
	else
		got=fail
	fi
	if [ "$got" = "$want" ]; then
		echo "ok   $name: $got"
	else
		echo "FAIL $name: $got, expected $want"
		sed 's/^/     /' "$work/$dir.log"
		failed=1
	fi
done
# A new SONAME without a baseline of its own fails.
$cc -g -shared -fPIC -Wl,-soname,libfixture.so.2 -I"$work/base/include" -o "$work/libfixture.so.2" "$here/fixture.c"
if "$check" check "$work/libfixture.so.2" "$work/baseline" "$work/base/include" >"$work/so2.log" 2>&1; then
	echo "FAIL a new SONAME passed without its baseline"
	failed=1
elif grep -q "no ABI baseline for libfixture.so.2" "$work/so2.log"; then
	echo "ok   new SONAME: needs its baseline"
else
	echo "FAIL new SONAME:"; cat "$work/so2.log"; failed=1
fi
exit $failed
