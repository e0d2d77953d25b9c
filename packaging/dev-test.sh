#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packaging stage of "./dev test": makes the Debian packages (./dev package)
# and checks them with packaging/tests/packages_test.sh. The DKMS build uses
# the ARM kernel tree that the module stage prepared, when it is there.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
CACHE=${TORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pantilt-runtime}
packaging/dev-package.sh
tree=$(ls -td "$CACHE"/motor-kernel-*/ 2>/dev/null | while read -r d; do
	[ -f "$d/.prepared" ] && echo "${d%/}" && break
done || true)
VERSION=$(sed -n 's/^project(pantilt_runtime VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
VERSION=$VERSION KERNEL_TREE=$tree \
	packaging/tests/packages_test.sh "$ROOT/build/packages" "$ROOT/build/package-test"
