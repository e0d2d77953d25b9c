# SPDX-License-Identifier: MIT
# A daemon built against the installed tree joins the host bus, preloaded
# and through the one-call switch. Sanitizer builds install instrumented
# libraries that a plain program cannot load; qemu-user does not carry
# NETLINK_USERSOCK.
if(NOT TORV_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME dms.usersock_installed_netns_test
    COMMAND ${TORV_IN_NETNS} ${CMAKE_CURRENT_LIST_DIR}/installed_netns.sh ${CMAKE_BINARY_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/usersock-installed ${CMAKE_INSTALL_LIBDIR})
  set_tests_properties(dms.usersock_installed_netns_test PROPERTIES
    LABELS "abi;netns;host-only" TIMEOUT 120)
endif()
