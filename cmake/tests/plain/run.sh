#!/bin/sh
# SPDX-License-Identifier: MIT
# run.sh SOURCE_DIR WORK_DIR: the tree builds where GoogleTest is nowhere,
# as a distribution's plain build of the libraries and tools does:
#   - as the top-level project: a warning, everything but the tests built;
#   - with TORV_TESTS=ON: configuration fails and says why;
#   - added with add_subdirectory by a parent project that has tests of its
#     own: no test of this tree, and the parent links libdms::dms.
# GoogleTest is hidden from find_package and its sources pointed away.
set -eu
src=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
fail() { echo "plain build: $*" >&2; exit 1; }
no_gtest="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DTORV_GTEST_SOURCE=$work/no-googletest"

# shellcheck disable=SC2086 # the options are words
cmake -S "$src" -B "$work/top" -G Ninja $no_gtest >"$work/top.log" 2>&1 ||
	{ cat "$work/top.log"; fail "the top-level configuration failed"; }
grep -q "GoogleTest not found" "$work/top.log" || fail "no warning that the tests are left out"
cmake --build "$work/top" >"$work/top-build.log" 2>&1 ||
	{ tail -n 30 "$work/top-build.log"; fail "the top-level build failed"; }
for f in utils/libutils.so.1 dms/libdms.so.1 tools/dms/dms tools/ptzd/ptzd tools/ptzctl/ptzctl tools/pantiltctl/pantiltctl; do
	[ -e "$work/top/$f" ] || fail "the top-level build made no $f"
done
(cd "$work/top" && ctest -N) | grep -q "Total Tests: 0" || fail "tests are defined without GoogleTest"

# shellcheck disable=SC2086
if cmake -S "$src" -B "$work/required" -G Ninja $no_gtest -DTORV_TESTS=ON >"$work/required.log" 2>&1; then
	fail "TORV_TESTS=ON configured without GoogleTest"
fi
grep -q "TORV_TESTS is ON but GoogleTest was found neither" "$work/required.log" ||
	{ cat "$work/required.log"; fail "TORV_TESTS=ON failed without saying why"; }

mkdir -p "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<EOT
cmake_minimum_required(VERSION 3.25)
project(parent C)
include(CTest)
add_subdirectory("$src" pantilt)
add_executable(consumer "$src/cmake/tests/package/consumer_dms.c")
target_link_libraries(consumer PRIVATE libdms::dms)
add_test(NAME parent.consumer COMMAND consumer)
EOT
# shellcheck disable=SC2086
cmake -S "$work/parent" -B "$work/parent/build" -G Ninja $no_gtest >"$work/parent.log" 2>&1 ||
	{ cat "$work/parent.log"; fail "the parent project did not configure"; }
! grep -q "GoogleTest not found" "$work/parent.log" || fail "a subproject looked for GoogleTest"
cmake --build "$work/parent/build" --target consumer >/dev/null || fail "the parent's consumer did not build"
(cd "$work/parent/build" && ctest) >"$work/parent-ctest.log" 2>&1 ||
	{ cat "$work/parent-ctest.log"; fail "the parent's test failed"; }
grep -q "100% tests passed, 0 tests failed out of 1" "$work/parent-ctest.log" ||
	{ cat "$work/parent-ctest.log"; fail "the parent runs tests of this tree"; }
echo "plain build: top level without GoogleTest, TORV_TESTS=ON refused, subproject without tests"
