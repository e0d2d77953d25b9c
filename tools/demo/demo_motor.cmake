# SPDX-License-Identifier: MIT
# The motor section runs the driver on the host kernel stand-in.
target_link_libraries(demo PRIVATE pantilt_sim)
