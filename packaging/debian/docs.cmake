# SPDX-License-Identifier: MIT
# CPack runs this after installing the components and before making the
# packages: every package gets /usr/share/doc/PACKAGE/copyright (the
# licences in Debian's machine-readable form) and changelog.gz, and its
# lintian overrides (overrides/PACKAGE: each tag with the reason it stays).
file(READ ${CPACK_PANTILT_SOURCE_DIR}/LICENSES/MIT expat)
# A licence text in a field: every line indented, empty lines as " .".
string(REGEX REPLACE "\n+$" "" expat "${expat}")
string(REGEX REPLACE "\n" "\n " expat " ${expat}")
string(REGEX REPLACE "\n \n" "\n .\n" expat "${expat}")
string(REGEX REPLACE "\n \n" "\n .\n" expat "${expat}")
set(EXPAT_TEXT "${expat}")
set(work ${CPACK_TEMPORARY_DIRECTORY}/debian-docs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${work}/copyright @ONLY)

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC) # SOURCE_DATE_EPOCH when set
file(WRITE ${work}/changelog "pantilt (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Version ${CPACK_PACKAGE_VERSION} of the pan-tilt camera runtime: see CHANGELOG.md
    in pantilt-runtime's documentation or in the sources.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
execute_process(COMMAND gzip -9nf ${work}/changelog RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of the Debian changelog failed")
endif()

# One staging directory per package, named for its component or group.
file(GLOB staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(dir IN LISTS staged)
  get_filename_component(part ${dir} NAME)
  string(TOUPPER ${part} part)
  set(package ${CPACK_DEBIAN_${part}_PACKAGE_NAME})
  if(NOT IS_DIRECTORY ${dir} OR NOT package)
    continue()
  endif()
  file(COPY ${work}/copyright ${work}/changelog.gz
    DESTINATION ${dir}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${package}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(overrides ${CMAKE_CURRENT_LIST_DIR}/overrides/${package})
  if(EXISTS ${overrides})
    file(COPY ${overrides}
      DESTINATION ${dir}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
