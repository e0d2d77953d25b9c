# SPDX-License-Identifier: MIT
# The bus sections run over the usersock stand-in where the kernel lacks
# the bus protocol.
target_link_libraries(demo PRIVATE dms_usersock)
