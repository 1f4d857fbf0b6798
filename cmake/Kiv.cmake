# Helpers shared by the subsystems, the tests and external authors.
#
# External authors use only kiv_add_external (first below): include this
# file, or find_package(Kiv) with Kiv_DIR set to this folder (KivConfig.cmake
# includes it). The rest serves the program's own tree (KIV_SOURCE_DIR set).

# The plug-in interface's headers.
if(NOT DEFINED KIV_INCLUDE_DIR)
  get_filename_component(KIV_INCLUDE_DIR "${CMAKE_CURRENT_LIST_DIR}/../include" ABSOLUTE)
endif()

# kiv_add_external(NAME SOURCES...): builds NAME.kve, a plug-in library (C or
# C++) whose entry point is its function "main". The interface functions it
# calls stay undefined in the library and are resolved, when the program
# loads it, against the running kivrt. Its symbols are visible (the loader
# finds "main" by name); its run path is $ORIGIN, so support libraries
# placed beside it are found.
function(kiv_add_external name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".kve"
    C_VISIBILITY_PRESET default CXX_VISIBILITY_PRESET default
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  target_include_directories(${name} PRIVATE ${KIV_INCLUDE_DIR})
  # The entry point is called "main"; C compilers would otherwise ask for
  # the program's main prototype.
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:C>:-Wno-main>)
endfunction()

if(NOT DEFINED KIV_SOURCE_DIR)
  return()
endif()

# Headers. A subsystem folder's headers other than *_int.h are its interface,
# included as "folder/header.h" by the folder itself and by every target
# that links the folder's library (so only by the layers above it). Its
# *_int.h are private to the folder's own sources; a test that reads a
# subsystem's records names it with kiv_internals. The source root is on no
# include path: the interface headers are reached through a tree of links
# under the build folder (headers/public/FOLDER/FOLDER/x.h -> FOLDER/x.h),
# a folder's own headers through a link to the folder itself
# (headers/private/FOLDER/FOLDER), and the test and benchmark helpers
# through links to tests/ and bench/ (headers/support).
set(KIV_HEADERS ${CMAKE_BINARY_DIR}/headers)

function(kiv_header_links folder)
  set(pub ${KIV_HEADERS}/public/${folder}/${folder})
  file(REMOVE_RECURSE ${pub})
  file(MAKE_DIRECTORY ${pub} ${KIV_HEADERS}/private/${folder})
  file(GLOB headers CONFIGURE_DEPENDS ${KIV_SOURCE_DIR}/${folder}/*.h ${KIV_SOURCE_DIR}/${folder}/*.def)
  foreach(h ${headers})
    get_filename_component(leaf ${h} NAME)
    if(NOT leaf MATCHES "_int\\.h$")
      file(CREATE_LINK ${h} ${pub}/${leaf} SYMBOLIC)
    endif()
  endforeach()
  file(CREATE_LINK ${KIV_SOURCE_DIR}/${folder} ${KIV_HEADERS}/private/${folder}/${folder} SYMBOLIC)
endfunction()

foreach(d tests bench)
  file(MAKE_DIRECTORY ${KIV_HEADERS}/support)
  file(CREATE_LINK ${KIV_SOURCE_DIR}/${d} ${KIV_HEADERS}/support/${d} SYMBOLIC)
endforeach()

# kiv_internals(TARGET FOLDER...): TARGET (a test, benchmark or fuzz target)
# may include the private headers of the folders named.
function(kiv_internals target)
  foreach(folder ${ARGN})
    target_include_directories(${target} BEFORE PRIVATE ${KIV_HEADERS}/private/${folder})
  endforeach()
endfunction()

# kiv_add_subsystem(NAME SOURCES... [DEPS libs...])
# One static library per subsystem folder (NAME is kiv_FOLDER). Public
# headers come from include/, the interface headers of the folder and of its
# DEPS (and theirs) as "folder/header.h", its own private ones as well.
# A function with external linkage must be declared in a header first
# (-Wmissing-declarations): file-private helpers get internal linkage, so
# -Wunused-function (in -Wall) reports the ones nothing calls any more.
function(kiv_add_subsystem name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  string(REGEX REPLACE "^kiv_" "" folder ${name})
  kiv_header_links(${folder})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} BEFORE PRIVATE ${KIV_HEADERS}/private/${folder})
  target_include_directories(${name} PUBLIC ${KIV_SOURCE_DIR}/include ${KIV_HEADERS}/public/${folder})
  target_compile_definitions(${name} PRIVATE KIV_BUILDING=1)
  target_compile_options(${name} PRIVATE -Wmissing-declarations)
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KIV_SUBSYSTEMS ${name})
endfunction()

# kiv_link_whole(TARGET): links every subsystem library whole, so that each
# exported interface function is present in TARGET even when nothing in the
# program calls it, and exports them for plug-ins.
function(kiv_link_whole target)
  get_property(libs GLOBAL PROPERTY KIV_SUBSYSTEMS)
  set(archives "")
  foreach(l ${libs})
    list(APPEND archives "$<TARGET_FILE:${l}>")
  endforeach()
  # The archives come first, whole; the ordinary link list after them then
  # finds nothing left to pull, so nothing is linked twice.
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" ${archives} "LINKER:--no-whole-archive")
  target_link_libraries(${target} PRIVATE ${libs})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# kiv_unit_test(NAME SOURCES... [LIBS libs...] [LABELS labels...]
#               [INTERNALS folders...]): a GoogleTest executable labelled
# "unit" (these also run under Address- and UndefinedBehaviorSanitizer) and
# any further labels; INTERNALS as kiv_internals. Tests labelled "threads"
# run more than one thread; they also run under ThreadSanitizer (./test.sh
# builds them in build-tsan through the target kiv_thread_tests).
function(kiv_unit_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS;INTERNALS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  kiv_internals(${name} ${A_INTERNALS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main GTest::gmock kiv_testsupport)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "unit;${A_LABELS}")
  add_dependencies(kiv_unit_tests ${name})
  if("threads" IN_LIST A_LABELS)
    add_dependencies(kiv_thread_tests ${name})
  endif()
endfunction()
