# SPDX-License-Identifier: MIT
# The checked-in tables are what the generator writes today.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME utils.gb2312_tables_generated
    COMMAND ${Python3_EXECUTABLE} ${TORV_ROOT}/utils/gen/gb2312_tables.py
      --check ${TORV_ROOT}/utils/src/gb2312_tables.cpp)
endif()
