# SPDX-License-Identifier: MIT
# Host build against musl (Debian's musl-dev), for a fast native run of what
# the board's musl build ships; loader /lib/ld-musl-x86_64.so.1.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MUSL_GCC x86_64-linux-gnu)
set(MUSL_TRIPLE x86_64-linux-musl)
set(MUSL_LOADER /lib/ld-musl-x86_64.so.1)
set(MUSL_KERNEL /usr/include /usr/include/x86_64-linux-gnu)
set(MUSL_CFLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
