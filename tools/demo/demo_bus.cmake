# The bus sections run over the usersock stand-in where the kernel lacks
# the bus protocol.
target_sources(demo PRIVATE ${TORV_ROOT}/dms/tests/usersock_transport.cpp)
target_include_directories(demo PRIVATE ${TORV_ROOT}/dms/tests)
