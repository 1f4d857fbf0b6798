# find_package(Kiv): the external author's kit (kiv_add_external and the
# interface headers). Set Kiv_DIR to this folder.
include(${CMAKE_CURRENT_LIST_DIR}/Kiv.cmake)
set(Kiv_FOUND TRUE)
