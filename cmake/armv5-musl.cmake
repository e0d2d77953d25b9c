# SPDX-License-Identifier: MIT
# Cross build for the ARM926EJ-S board against musl (Debian's musl-dev:armel
# and musl:armel): ARMv5TE, soft float, little-endian, loader
# /lib/ld-musl-arm.so.1.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MUSL_GCC arm-linux-gnueabi)
set(MUSL_TRIPLE arm-linux-musleabi)
set(MUSL_LOADER /lib/ld-musl-arm.so.1)
set(MUSL_KERNEL /usr/arm-linux-gnueabi/include)
set(MUSL_CFLAGS "-march=armv5te -mtune=arm926ej-s -mfloat-abi=soft")
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
# Programs run in user-mode emulation of the board's CPU; the musl loader
# is where the board has it, and on this host (musl:armel).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-cpu;arm926)
