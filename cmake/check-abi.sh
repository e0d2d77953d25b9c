#!/bin/sh
# SPDX-License-Identifier: MIT
# check-abi.sh LIB EXPORTS: the library needs nothing beyond the C library
# (glibc's libc.so.6, or musl's libc.so), pthreads and the project's own
# libraries, and exports exactly the names listed in EXPORTS.
set -eu
lib=$1 exports=$2
status=0
needed=$(readelf -dW "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
	case $n in
	libc.so|libc.so.*|libpthread.so.*|libutils.so.*|libdms.so.*|ld-linux*) ;;
	*) echo "$lib: unexpected NEEDED $n"; status=1 ;;
	esac
done
soname=$(readelf -dW "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ -n "$soname" ] || { echo "$lib: no SONAME"; status=1; }
actual=$(mktemp) expected=$(mktemp)
trap 'rm -f "$actual" "$expected"' EXIT
readelf --dyn-syms -W "$lib" | awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $6 == "DEFAULT" { sub(/@.*/, "", $8); print $8 }' | sort -u >"$actual"
grep -E '^[A-Za-z_]' "$exports" | sort -u >"$expected"
if ! diff -u "$expected" "$actual"; then
	echo "$lib: exported symbols differ from $exports (- missing, + unexpected)"
	status=1
fi
[ $status -eq 0 ] && echo "$lib: SONAME $soname, NEEDED: $(echo $needed), $(wc -l <"$actual") exports match"
exit $status
