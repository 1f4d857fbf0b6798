# Helpers shared by the subsystems, the tests and external authors.

# kiv_add_subsystem(NAME SOURCES... [DEPS libs...])
# One static library per subsystem folder. Public headers come from include/,
# the subsystems' own interface headers are reached as "folder/header.h".
function(kiv_add_subsystem name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${KIV_SOURCE_DIR}/include ${KIV_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE KIV_BUILDING=1)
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

# kiv_add_external(NAME SOURCES...): builds NAME.kve, a plug-in library that
# resolves the interface functions against the running program.
function(kiv_add_external name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".kve"
    C_VISIBILITY_PRESET default CXX_VISIBILITY_PRESET default)
  target_include_directories(${name} PRIVATE ${KIV_SOURCE_DIR}/include)
  # Undefined interface names are resolved at load time against kivrt.
  target_link_options(${name} PRIVATE -Wl,--allow-shlib-undefined)
endfunction()

# kiv_unit_test(NAME SOURCES... [LIBS libs...] [LABELS labels...]): a
# GoogleTest executable labelled "unit" (these also run under Address- and
# UndefinedBehaviorSanitizer) and any further labels. Tests labelled
# "threads" run more than one thread; they also run under ThreadSanitizer
# (./test.sh builds them in build-tsan through the target kiv_thread_tests).
function(kiv_unit_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main GTest::gmock kiv_testsupport)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "unit;${A_LABELS}")
  add_dependencies(kiv_unit_tests ${name})
  if("threads" IN_LIST A_LABELS)
    add_dependencies(kiv_thread_tests ${name})
  endif()
endfunction()
