# find_package(CorvaneClient): the averaged-table client library.
#   CorvaneClient::corvane_client         shared library
#   CorvaneClient::corvane_client_static  static library (C users link it with the C++ linker)
# Include root: include/corvane (#include "client/corvane_client.h").
include("${CMAKE_CURRENT_LIST_DIR}/CorvaneClientTargets.cmake")
