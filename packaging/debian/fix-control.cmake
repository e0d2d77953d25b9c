# SPDX-License-Identifier: MIT
# CPack runs this on the packages it made. Its DEB generator gives a package
# of shared libraries a postinst and a postrm that only call ldconfig;
# dpkg's ldconfig trigger (the package's triggers file) does that now, and a
# package without maintainer scripts also installs into a root that has no
# shell (dpkg --root). Those two scripts go; any other script stays, and a
# script that does more than ldconfig fails the packaging, to be looked at.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  set(changed FALSE)
  foreach(script postinst postrm)
    set(f ${tree}/DEBIAN/${script})
    if(NOT EXISTS ${f} OR NOT EXISTS ${tree}/DEBIAN/triggers)
      continue()
    endif()
    file(STRINGS ${f} lines)
    list(FILTER lines EXCLUDE REGEX "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|[\t ]*ldconfig|fi|)$")
    if(lines)
      message(FATAL_ERROR "${deb}: ${script} does more than ldconfig: ${lines}")
    endif()
    file(REMOVE ${f})
    set(changed TRUE)
  endforeach()
  if(changed)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
      OUTPUT_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -b ${deb} failed")
    endif()
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
