# SPDX-License-Identifier: MIT
# Run at install time (install(CODE)): installs TORV_IN as TORV_NAME into
# TORV_DIR with the paths of the prefix being installed to, which a
# package's prefix may make differ from the configured one. TORV_DIR is
# relative to the prefix; "SYSCONFDIR/..." means the system configuration
# directory: /etc for the prefixes / and /usr, else PREFIX/etc.
if(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
  set(SYSCONFDIR /etc)
else()
  set(SYSCONFDIR ${CMAKE_INSTALL_PREFIX}/etc)
endif()
set(BINDIR ${CMAKE_INSTALL_PREFIX}/${TORV_BINDIR})
string(REGEX REPLACE "/+" "/" BINDIR "${BINDIR}")
string(REGEX REPLACE "^SYSCONFDIR" "${SYSCONFDIR}" dir "${TORV_DIR}")
if(NOT IS_ABSOLUTE "${dir}")
  set(dir ${CMAKE_INSTALL_PREFIX}/${dir})
endif()
configure_file(${TORV_IN} ${TORV_WORK}/${TORV_NAME} @ONLY)
file(INSTALL DESTINATION ${dir} TYPE FILE PERMISSIONS ${TORV_PERMISSIONS}
  FILES ${TORV_WORK}/${TORV_NAME})
