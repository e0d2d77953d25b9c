#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ./dev package [PRESET...]: the Debian packages of the release build
# (amd64) and of the armv5 build (armel), or of the presets named, in
# build/packages/: pantilt-runtime, pantilt-dev, pantilt-host-tools for each
# architecture and pantilt-dkms for all. See packaging/debian/Deb.cmake.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release armv5)
./dev deps
out=$ROOT/build/packages
rm -rf "$out"
mkdir -p "$out"
for preset in "${presets[@]}"; do
	cmake --preset "$preset" >/dev/null
	cmake --build --preset "$preset" -j "$JOBS" >/dev/null
	dir=$ROOT/build/$preset
	rm -f "$dir"/*.deb
	if ! (cd "$dir" && cpack -G DEB >cpack.log 2>&1); then
		cat "$dir/cpack.log"
		echo "dev package: cpack failed in build/$preset" >&2
		exit 1
	fi
	# The architecture-independent package comes from the first preset.
	cp -n "$dir"/*.deb "$out"/
done
echo "packages in build/packages:"
(cd "$out" && for f in *.deb; do printf '  %-40s %8s bytes\n' "$f" "$(stat -c %s "$f")"; done)
