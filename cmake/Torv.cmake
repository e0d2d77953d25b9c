# SPDX-License-Identifier: MIT
# Build rules shared by the two libraries, their tests and the header checks.

set(TORV_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# Flags of the shipped libraries: no exceptions, no RTTI, nothing from the
# C++ runtime (no thread-safe statics guards, no operator new).
set(TORV_LIB_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fvisibility=hidden -fvisibility-inlines-hidden)

# Debug information in the shared libraries, which the ABI check reads
# (presets release and armv5). An image takes them stripped:
# cmake --install --strip, or the packages.
option(TORV_LIB_DEBUG_INFO "Compile the shared libraries with -g (for the ABI check)" OFF)

# torv_library(NAME <target> DIR <dir> SOVERSION <n> [LINK <libs>] [COMPONENT <c>])
# Sources: <dir>/src/*.cpp; public headers: <dir>/include/<target>/*.h;
# exported names: one per line in <dir>/exports/*.sym (joined into a
# version script, so the dynamic symbol table is exactly that list).
# COMPONENT: where the versioned library installs (default "runtime").
function(torv_library)
  cmake_parse_arguments(L "" "NAME;DIR;SOVERSION;COMPONENT" "LINK" ${ARGN})
  if(NOT L_COMPONENT)
    set(L_COMPONENT runtime)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${L_DIR}/src/*.cpp ${L_DIR}/src/*.c)
  file(GLOB syms CONFIGURE_DEPENDS ${L_DIR}/exports/*.sym)
  set(names "")
  foreach(s IN LISTS syms)
    file(STRINGS ${s} lines REGEX "^[A-Za-z_]")
    list(APPEND names ${lines})
  endforeach()
  list(SORT names)
  set(all_syms ${CMAKE_CURRENT_BINARY_DIR}/${L_NAME}.exports)
  list(JOIN names "\n" text)
  file(CONFIGURE OUTPUT ${all_syms} CONTENT "${text}\n")
  list(JOIN names ";\n    " body)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${L_NAME}.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${body};\n  local: *;\n};\n")

  add_library(${L_NAME} SHARED ${srcs})
  target_include_directories(${L_NAME}
    PUBLIC $<BUILD_INTERFACE:${L_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${L_DIR}/src)
  target_compile_options(${L_NAME} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TORV_LIB_CXX_FLAGS}>
    -fvisibility=hidden $<$<BOOL:${TORV_LIB_DEBUG_INFO}>:-g>)
  # Linked by the C driver: libstdc++ never becomes a dependency.
  set_target_properties(${L_NAME} PROPERTIES
    OUTPUT_NAME ${L_NAME} VERSION ${PROJECT_VERSION} SOVERSION ${L_SOVERSION}
    LINKER_LANGUAGE C LINK_DEPENDS ${map})
  target_link_options(${L_NAME} PRIVATE -Wl,--version-script=${map} -Wl,--as-needed
    -static-libgcc)
  if(NOT TORV_SANITIZE)
    target_link_options(${L_NAME} PRIVATE -Wl,-z,defs)
  endif()
  # PUBLIC: the public headers of a library use those of the ones it links
  # (dms/dms.h includes utils/list.h), so its consumers link them too.
  target_link_libraries(${L_NAME} PUBLIC ${L_LINK} PRIVATE pthread)
  set_property(TARGET ${L_NAME} PROPERTY TORV_EXPORTS ${all_syms})
  # The names an installed package gives it, for a tree that adds this one
  # with add_subdirectory.
  add_library(lib${L_NAME}::${L_NAME} ALIAS ${L_NAME})
  torv_install_library(${L_NAME} ${L_DIR} "${L_LINK}" ${L_COMPONENT})
endfunction()

# Install components: "runtime" is what a firmware image takes (shared
# libraries, device tools); "dev" adds headers, the unversioned .so link,
# pkg-config files and CMake package configs. Both install by default;
# other components only when asked for (cmake --install B --component C).
include(CMakePackageConfigHelpers)
function(torv_install_library name dir links component)
  set(pkg lib${name})
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${pkg})
  install(TARGETS ${name} EXPORT ${name}-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component} NAMELINK_COMPONENT dev)
  install(DIRECTORY ${dir}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
  install(EXPORT ${name}-targets NAMESPACE ${pkg}:: DESTINATION ${cmake_dir} COMPONENT dev)

  # Libraries of this project that this one links: same version, same prefix.
  set(PC_REQUIRES "")
  set(CONFIG_DEPENDENCIES "")
  foreach(dep IN LISTS links)
    list(APPEND PC_REQUIRES "lib${dep} = ${PROJECT_VERSION}")
    string(APPEND CONFIG_DEPENDENCIES "find_dependency(lib${dep} ${PROJECT_VERSION} "
      "PATHS \"\${CMAKE_CURRENT_LIST_DIR}/..\" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)\n")
  endforeach()
  if(PC_REQUIRES)
    list(JOIN PC_REQUIRES ", " PC_REQUIRES)
    set(PC_REQUIRES "Requires: ${PC_REQUIRES}")
  endif()
  # Relocatable: the prefix is found from where the .pc file lies.
  file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  set(L_NAME ${name})
  configure_file(${TORV_ROOT}/cmake/lib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pkg}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pkg}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

  configure_package_config_file(${TORV_ROOT}/cmake/libConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${pkg}Config.cmake INSTALL_DESTINATION ${cmake_dir})
  # 1.x consumers take any 1.y: the SONAME changes with the major version.
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${pkg}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pkg}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/${pkg}ConfigVersion.cmake DESTINATION ${cmake_dir} COMPONENT dev)
endfunction()

# What every tool compiles with: TORV_VERSION (the project's version, a
# string) for its --version, and the shared helpers of tools/common.
add_library(torv_tool_support INTERFACE)
target_compile_definitions(torv_tool_support INTERFACE TORV_VERSION="${PROJECT_VERSION}")
target_include_directories(torv_tool_support INTERFACE ${TORV_ROOT}/tools/common)

# The tools a firmware image takes (tools/<name>), the only ones a build
# without a C++ runtime makes.
set(TORV_SHIPPED_TOOLS dms pantiltctl ptzd ptzctl)

# torv_tool(<target> [COMPONENT <name>])
# A command-line program of the project: built with torv_tool_support and
# installed into bindir as part of <name> (default "runtime", which a
# firmware image takes; any other component, such as host-only programs,
# installs only when asked for). A runtime tool, like the libraries, needs
# nothing but the C library and our two libraries: no exceptions, no RTTI,
# linked by the C driver with libgcc's static half.
function(torv_tool target)
  cmake_parse_arguments(T "" "COMPONENT" "" ${ARGN})
  if(NOT T_COMPONENT)
    set(T_COMPONENT runtime)
  endif()
  target_link_libraries(${target} PRIVATE torv_tool_support)
  if(T_COMPONENT STREQUAL "runtime")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
    target_link_options(${target} PRIVATE -static-libgcc)
    set(on_request "")
  else()
    set(on_request EXCLUDE_FROM_ALL)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT ${T_COMPONENT} ${on_request})
endfunction()

# GoogleTest for the tests: an installed one (find_package), else built here
# from its sources (TORV_GTEST_SOURCE, Debian's /usr/src/googletest).
# Sanitizer builds take the sources first, so that the framework is built
# with the same instrumentation as the tests. Sets TORV_GTEST to where it
# came from, empty when neither is there.
set(TORV_GTEST_SOURCE /usr/src/googletest CACHE PATH
  "GoogleTest sources, built when no installed GoogleTest is taken")
macro(torv_test_support)
  if(NOT TARGET gtest)
    set(TORV_GTEST "")
    if(NOT (TORV_SANITIZE AND EXISTS ${TORV_GTEST_SOURCE}/CMakeLists.txt))
      find_package(GTest QUIET)
    endif()
    if(TARGET GTest::gtest AND TARGET GTest::gmock AND TARGET GTest::gtest_main)
      foreach(t gtest gmock gtest_main)
        add_library(${t} INTERFACE)
        target_link_libraries(${t} INTERFACE GTest::${t})
      endforeach()
      set(TORV_GTEST "installed, ${GTest_DIR}")
    elseif(EXISTS ${TORV_GTEST_SOURCE}/CMakeLists.txt)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
      add_subdirectory(${TORV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
      set(TORV_GTEST "built from ${TORV_GTEST_SOURCE}")
    endif()
  endif()
endmacro()

# Tests are built when BUILD_TESTING (from CTest) is on and TORV_TESTS says
# so: AUTO (the default) builds them for the top-level project only, and
# without GoogleTest leaves them out with a warning, as a distribution's
# plain build of the libraries and tools expects; ON needs them (and
# GoogleTest); OFF never builds them. Where they are left out, BUILD_TESTING
# is off for the whole tree.
set(TORV_TESTS AUTO CACHE STRING "Build the tests: AUTO (top-level project only), ON or OFF")
set_property(CACHE TORV_TESTS PROPERTY STRINGS AUTO ON OFF)
macro(torv_decide_testing)
  if(NOT TORV_TESTS MATCHES "^(AUTO|ON|OFF)$")
    message(FATAL_ERROR "TORV_TESTS is '${TORV_TESTS}': AUTO, ON or OFF")
  endif()
  if(BUILD_TESTING AND (TORV_TESTS STREQUAL "ON" OR (TORV_TESTS STREQUAL "AUTO" AND PROJECT_IS_TOP_LEVEL)))
    torv_test_support()
    if(NOT TORV_GTEST AND TORV_TESTS STREQUAL "ON")
      message(FATAL_ERROR "TORV_TESTS is ON but GoogleTest was found neither installed "
        "(find_package(GTest); set GTest_DIR) nor as sources in TORV_GTEST_SOURCE "
        "(${TORV_GTEST_SOURCE})")
    elseif(NOT TORV_GTEST)
      message(WARNING "GoogleTest not found (neither find_package(GTest) nor "
        "TORV_GTEST_SOURCE=${TORV_GTEST_SOURCE}): building without the tests")
      set(BUILD_TESTING OFF)
    else()
      message(STATUS "Tests: on, GoogleTest ${TORV_GTEST}")
    endif()
  else()
    set(BUILD_TESTING OFF)
  endif()
endmacro()

# A test's command prefix for a network namespace of its own, also for
# an ordinary user.
set(TORV_IN_NETNS ${CMAKE_CURRENT_LIST_DIR}/in-netns.sh)

# GCC for ARM notes at every std::vector iterator of 64-bit-aligned elements
# passed by value that its parameter passing changed in GCC 7.1. Only test
# code does that, and nothing built by an older compiler calls it.
set(TORV_TEST_CXX_OPTIONS "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TORV_TEST_CXX_OPTIONS -Wno-psabi)
endif()

# torv_tests(DIR <dir> LINK <libs>)
# Every <dir>/*_test.cpp is one GoogleTest program; the other *.cpp and *.c
# files of <dir> form a support library linked into each of them.
# Fixtures shared by the libraries' tests live in testing/ (on the include path).
# Name suffixes choose how a test runs:
#   *_netns_test.cpp   in a private network namespace of its own (TORV_IN_NETNS)
#   *_stress_test.cpp  labelled "stress": the tsan preset runs these
# A file <name>_test.cmake beside a test is included after it is defined
# (TEST_TARGET and TEST_NAME are set) for extra libraries or properties.
function(torv_tests)
  cmake_parse_arguments(T "" "DIR;PREFIX" "LINK" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${T_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${T_DIR}/*.cpp ${T_DIR}/*.c)
  list(REMOVE_ITEM support ${tests} "")
  set(support_lib "")
  if(support)
    set(support_lib ${T_PREFIX}_test_support)
    add_library(${support_lib} STATIC ${support})
    target_compile_options(${support_lib} PRIVATE ${TORV_TEST_CXX_OPTIONS})
    target_link_libraries(${support_lib} PUBLIC ${T_LINK} gtest gmock pthread)
    target_include_directories(${support_lib} PUBLIC ${T_DIR} ${TORV_ROOT}/testing)
  endif()
  foreach(src IN LISTS tests)
    get_filename_component(base ${src} NAME_WE)
    set(TEST_TARGET ${T_PREFIX}_${base})
    set(TEST_NAME ${T_PREFIX}.${base})
    add_executable(${TEST_TARGET} ${src})
    target_compile_options(${TEST_TARGET} PRIVATE ${TORV_TEST_CXX_OPTIONS})
    target_link_libraries(${TEST_TARGET} PRIVATE ${support_lib} ${T_LINK} gtest gmock gtest_main pthread)
    target_include_directories(${TEST_TARGET} PRIVATE ${T_DIR} ${TORV_ROOT}/testing)
    if(base MATCHES "_netns_test$")
      if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${TEST_NAME} COMMAND ${TORV_IN_NETNS} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${TEST_TARGET}>)
      else()
        add_test(NAME ${TEST_NAME} COMMAND ${TORV_IN_NETNS} $<TARGET_FILE:${TEST_TARGET}>)
      endif()
      set_tests_properties(${TEST_NAME} PROPERTIES LABELS netns)
    else()
      add_test(NAME ${TEST_NAME} COMMAND ${TEST_TARGET})
    endif()
    if(base MATCHES "_stress_test$")
      set_tests_properties(${TEST_NAME} PROPERTIES LABELS stress)
    endif()
    set_tests_properties(${TEST_NAME} PROPERTIES TIMEOUT 300)
    if(EXISTS ${T_DIR}/${base}.cmake)
      include(${T_DIR}/${base}.cmake)
    endif()
  endforeach()
endfunction()
