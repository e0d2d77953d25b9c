#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ./dev abi-baseline [PRESET...]: stores the ABI of libutils and libdms of
# the release and armv5 builds (or of the presets named) as the baseline of
# their SONAME, cmake/abi/TARGET/SONAME.abi, where none is stored yet. A
# stored baseline is never rewritten: it is what every later build of that
# SONAME is held to (abi.*_baseline tests); an ABI break takes a new SONAME.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release armv5)
./dev deps
for preset in "${presets[@]}"; do
	cmake --preset "$preset" >/dev/null
	cmake --build --preset "$preset" -j "$JOBS" --target utils dms >/dev/null
	cc=$(sed -n 's/^set(CMAKE_C_COMPILER "\(.*\)")$/\1/p' "build/$preset"/CMakeFiles/*/CMakeCCompiler.cmake | head -n 1)
	dir=cmake/abi/$("$cc" -dumpmachine)
	mkdir -p "$dir"
	for lib in utils dms; do
		so=build/$preset/$lib/lib$lib.so
		soname=$(readelf -dW "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
		if [ -f "$dir/$soname.abi" ]; then
			echo "kept     $dir/$soname.abi"
			continue
		fi
		headers=("$lib/include/$lib")
		[ "$lib" = dms ] && headers+=(utils/include/utils)
		cmake/check-abidiff.sh dump "$so" "$dir/$soname.abi" "${headers[@]}"
		echo "written  $dir/$soname.abi"
	done
done
