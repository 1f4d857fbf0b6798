# Runs one golden transcript: kivrt --nogui --batch PATCH, with the patch's
# folder as the working folder, and compares standard output with EXPECTED.
# Run with -DKIVRT=... -DPATCH=... -DEXPECTED=...
get_filename_component(dir ${PATCH} DIRECTORY)
get_filename_component(name ${PATCH} NAME)
# A private configuration home, so the user's own settings never leak in.
set(home ${CMAKE_CURRENT_BINARY_DIR}/golden-home/${name})
file(REMOVE_RECURSE ${home})
file(MAKE_DIRECTORY ${home})
set(ENV{XDG_CONFIG_HOME} ${home}/config)
set(ENV{XDG_RUNTIME_DIR} ${home})
set(ENV{HOME} ${home})
if(EXISTS ${PATCH}.setup.cmake)
  include(${PATCH}.setup.cmake)
endif()
execute_process(COMMAND ${KIVRT} --nogui --batch ${name}
                WORKING_DIRECTORY ${dir}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
                TIMEOUT 120)
file(READ ${EXPECTED} want)
if(NOT out STREQUAL want)
  file(WRITE ${home}/actual.out "${out}")
  execute_process(COMMAND diff -u ${EXPECTED} ${home}/actual.out OUTPUT_VARIABLE d)
  message(FATAL_ERROR "transcript differs from ${EXPECTED}:\n${d}\nstderr:\n${err}")
endif()
set(want_rc 0)
if(EXISTS ${PATCH}.status)
  file(READ ${PATCH}.status want_rc)
  string(STRIP "${want_rc}" want_rc)
endif()
if(NOT rc STREQUAL want_rc)
  message(FATAL_ERROR "kivrt exited with ${rc}, expected ${want_rc}\nstderr:\n${err}")
endif()
