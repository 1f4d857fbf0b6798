include(${CMAKE_CURRENT_LIST_DIR}/../midi/loop.cmake)
