# SPDX-License-Identifier: MIT
# Debian packages, one per install component, from any build directory:
#   pantilt-runtime     runtime + system: libraries, tools, ptzd's init
#                       script and unit, bash completion
#   pantilt-dev         headers, .so links, pkg-config files, CMake packages
#   pantilt-host-tools  pantilt-sim, ptzd-sim
#   pantilt-dkms        the driver's sources for DKMS (Architecture: all)
# The cross build makes them for the board's Debian architecture.

set(TORV_PACKAGE_MAINTAINER "Pan-tilt camera runtime developers <pantilt-runtime@example.org>"
  CACHE STRING "Maintainer field of the Debian packages")
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  set(default_arch armel)
elseif(CMAKE_CROSSCOMPILING)
  set(default_arch "")
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE default_arch
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(TORV_DEB_ARCH "${default_arch}" CACHE STRING "Debian architecture of the packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pantilt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TORV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime system dev host dkms)
set(CPACK_COMPONENT_RUNTIME_GROUP runtime)
set(CPACK_COMPONENT_SYSTEM_GROUP runtime)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_HOST_DEPENDS runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TORV_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME pantilt-runtime)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "pan-tilt camera runtime: libraries and device tools
The runtime foundation of a network camera with a motorised pan-tilt head:
libutils (event loop, lists, DNS resolver, ring buffer, text conversion and
system helpers) and libdms (the client of the device's netlink message
bus), the tools dms, pantiltctl, ptzd (the pan-tilt daemon, with an init
script and a systemd unit that are installed but not enabled) and ptzctl
(its command-line client), and their bash completion.")
# The init script is configuration: an edited one survives an upgrade.
# dpkg's ldconfig trigger makes the libraries' links (see fix-control.cmake).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/conffiles
  ${CMAKE_CURRENT_LIST_DIR}/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME pantilt-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# It holds the host bus companion library: ldconfig by trigger, as above.
set(CPACK_DEBIAN_DEV_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)
set(CPACK_DEBIAN_DEV_DESCRIPTION "pan-tilt camera runtime: development files
Headers of libutils and libdms, the driver's user-space header
pantilt/pantilt.h, ptzd's wire format ptzd/ptzd.h and the static client
library of its protocol (libptzclient.a, ptzd/client.h), the unversioned
library links, pkg-config files and CMake packages
(find_package(libdms 1.0)).")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME pantilt-host-tools)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot")
set(CPACK_DEBIAN_HOST_DESCRIPTION "pan-tilt camera runtime: motion simulator and simulated ptzd
pantilt-sim runs the pan-tilt driver's own code on a simulated kernel and
writes a CSV file and a plot of position, step rate and coils of a move.
ptzd-sim is ptzd with both axes simulated so (ptzd --sim runs it), for
developing ptzd's clients on a host.")

set(CPACK_DEBIAN_DKMS_PACKAGE_NAME pantilt-dkms)
set(CPACK_DEBIAN_DKMS_PACKAGE_SECTION kernel)
set(CPACK_DEBIAN_DKMS_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DKMS_PACKAGE_DEPENDS dkms)
set(CPACK_DEBIAN_DKMS_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DKMS_DESCRIPTION "pan-tilt stepper driver: DKMS source
The sources of pantilt.ko, the two-axis stepper driver, with the DKMS
configuration that builds it for an installed kernel (dkms install
pantilt/${PROJECT_VERSION}). The module needs the qx_hrtimer timer service
at load time.")

# Every package carries the licences (copyright) and a changelog, added
# after the components are installed.
set(CPACK_PANTILT_SOURCE_DIR ${TORV_ROOT})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/docs.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/fix-control.cmake)

# The host bus companion in pantilt-dev and ptzd-sim in pantilt-host-tools
# link libdms from pantilt-runtime, which both packages depend on by
# version already: dpkg-shlibdeps finds it in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/dms ${CMAKE_BINARY_DIR}/utils)

# A cross build's libraries come from the cross toolchain's packages
# (libc6-armel-cross and the like), whose dependency information names
# the target's packages; the board's packages need those names.
if(CMAKE_CROSSCOMPILING)
  list(TRANSFORM CMAKE_FIND_ROOT_PATH APPEND /lib OUTPUT_VARIABLE cross_lib_dirs)
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${cross_lib_dirs})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/cross-shlibdeps.sh.in
    ${CMAKE_CURRENT_BINARY_DIR}/cross-shlibdeps.sh @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  # CPack's DEB generator takes the dpkg-shlibdeps that it is given here.
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cross-project.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
    "set(SHLIBDEPS_EXECUTABLE \"${CMAKE_CURRENT_BINARY_DIR}/cross-shlibdeps.sh\")\n")
endif()

include(CPack)
