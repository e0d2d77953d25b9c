# SPDX-License-Identifier: MIT
# Build against musl with Debian's GCC, which is made for glibc. Included by
# armv5-musl.cmake and x86_64-musl.cmake after they set:
#   MUSL_GCC        the GCC triple (arm-linux-gnueabi, x86_64-linux-gnu)
#   MUSL_TRIPLE     musl's (arm-linux-musleabi, x86_64-linux-musl)
#   MUSL_LOADER     the dynamic loader that programs name
#   MUSL_KERNEL     directories holding the kernel's linux/, asm/, asm-generic/
# Compiles see musl's headers, the kernel's (musl ships none) and GCC's own,
# never glibc's; C++ also sees libstdc++'s header-only parts through
# musl-libstdcxx.h. Links take musl's start files, libc and libgcc's static
# archives, never libstdc++ or libgcc_s: a call into either is an undefined
# symbol.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MUSL_GCC}-gcc)
set(CMAKE_CXX_COMPILER ${MUSL_GCC}-g++)
# Only the shipped libraries and tools build, and they are tested black-box:
# GoogleTest needs a C++ runtime that musl does not have.
set(TORV_LIBC_ONLY ON)

set(musl_lib /usr/lib/${MUSL_TRIPLE})
foreach(f Scrt1.o crti.o crtn.o libc.so)
  if(NOT EXISTS ${musl_lib}/${f})
    message(FATAL_ERROR "${musl_lib}/${f} is missing: install musl-dev for ${MUSL_TRIPLE} (./dev deps)")
  endif()
endforeach()
macro(musl_gcc_file var name)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${name}
    OUTPUT_VARIABLE ${var} OUTPUT_STRIP_TRAILING_WHITESPACE)
endmacro()
musl_gcc_file(gcc_include include)
musl_gcc_file(crtbegin crtbeginS.o)
musl_gcc_file(crtend crtendS.o)
# The unwinder's static half: C++ compiled with exceptions (ARM's unwind
# tables name its personality routines) links without libgcc_s.
musl_gcc_file(libgcc_eh libgcc_eh.a)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)

# The kernel's headers alone, without the glibc headers beside them.
set(kernel_headers ${CMAKE_BINARY_DIR}/musl-kernel-headers)
foreach(d linux asm asm-generic)
  foreach(k IN LISTS MUSL_KERNEL)
    if(EXISTS ${k}/${d} AND NOT EXISTS ${kernel_headers}/${d})
      file(MAKE_DIRECTORY ${kernel_headers})
      file(CREATE_LINK ${k}/${d} ${kernel_headers}/${d} SYMBOLIC)
    endif()
  endforeach()
endforeach()

# libstdc++'s own directories, which must come before the C headers.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -E -x c++ -v /dev/null -o /dev/null
  ERROR_VARIABLE search OUTPUT_QUIET)
string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" cxx_dirs "${search}")
set(cxx_includes "")
foreach(d IN LISTS cxx_dirs)
  string(STRIP "${d}" d)
  string(APPEND cxx_includes "-isystem ${d} ")
endforeach()

set(c_includes "-isystem /usr/include/${MUSL_TRIPLE} -isystem ${kernel_headers} -isystem ${gcc_include}")
set(CMAKE_C_FLAGS_INIT "${MUSL_CFLAGS} -nostdinc ${c_includes}")
set(CMAKE_CXX_FLAGS_INIT "${MUSL_CFLAGS} -nostdinc ${cxx_includes}${c_includes} \
-include ${CMAKE_CURRENT_LIST_DIR}/musl-libstdcxx.h")

set(link_head "-nostdlib -L${musl_lib} ${musl_lib}/crti.o ${crtbegin}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Wl,-dynamic-linker,${MUSL_LOADER} ${musl_lib}/Scrt1.o ${link_head}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-z,defs ${link_head}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-z,defs ${link_head}")
set(CMAKE_C_STANDARD_LIBRARIES "${libgcc} ${libgcc_eh} -lc ${libgcc} ${crtend} ${musl_lib}/crtn.o")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}")

# Nothing of the glibc system is found; a consumer adds its sysroot.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
