include(${CMAKE_CURRENT_LIST_DIR}/loop.cmake)
