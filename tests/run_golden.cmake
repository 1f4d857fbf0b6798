# Runs one golden transcript: kivrt --nogui --batch PATCH, with the patch's
# folder as the working folder, and compares standard output with EXPECTED.
# Run with -DKIVRT=... -DPATCH=... -DEXPECTED=... [-DHOME_TAG=...]
#
# Beside NAME.pat, optional files change the run:
#   NAME.pat.args        the document arguments instead of NAME.pat (a CMake
#                        list: ";" separates arguments)
#   NAME.pat.realtime    run in real time (no --batch)
#   NAME.pat.status      the expected exit status (default 0)
#   NAME.pat.prefs/      files copied into the preferences folder first
#   NAME.pat.setup.cmake included before the run (may set variables)
#   NAME.pat.externals   plug-ins (NAME.kve, one per line) taken from the
#                        build's externals folder (-DEXTERNALS=...), or from
#                        beside the patch when there is one there; the patch
#                        and they are copied into a fresh folder, where it runs
# -DWITH_EXTERNALS=a.kve;b.kve does the same for a patch given on the command
# line (the example externals' help patches).
get_filename_component(dir ${PATCH} DIRECTORY)
get_filename_component(name ${PATCH} NAME)
# A private configuration home, so the user's own settings never leak in.
# One per test (-DHOME_TAG, the test's own name): tests running at the same
# time, or patches of the same name in different folders, must not clear
# each other's home.
if(NOT DEFINED HOME_TAG)
  set(HOME_TAG ${name})
endif()
set(home ${CMAKE_CURRENT_BINARY_DIR}/golden-home/${HOME_TAG})
file(REMOVE_RECURSE ${home})
file(MAKE_DIRECTORY ${home})
set(ENV{XDG_CONFIG_HOME} ${home}/config)
set(ENV{XDG_RUNTIME_DIR} ${home})
set(ENV{HOME} ${home})
# What an installer records, so runs do not report its absence.
file(WRITE ${home}/config/kiv/settings.txt "CommonFiles ${home}/common\n")
if(IS_DIRECTORY ${PATCH}.prefs)
  file(COPY ${PATCH}.prefs/ DESTINATION ${home}/config/kiv/Preferences)
endif()
set(kves "")
if(EXISTS ${PATCH}.externals)
  file(STRINGS ${PATCH}.externals kves)
endif()
if(DEFINED WITH_EXTERNALS)
  list(APPEND kves ${WITH_EXTERNALS})
endif()
if(kves)
  set(dir ${home}/work)
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${PATCH} DESTINATION ${dir})
  get_filename_component(src ${PATCH} DIRECTORY)
  foreach(k ${kves})
    if(EXISTS ${src}/${k})
      file(COPY ${src}/${k} DESTINATION ${dir}) # a fixture beside the patch
    else()
      file(COPY ${EXTERNALS}/${k} DESTINATION ${dir})
    endif()
  endforeach()
endif()
set(doc ${name})
if(EXISTS ${PATCH}.args)
  file(READ ${PATCH}.args doc)
  string(STRIP "${doc}" doc)
endif()
set(mode --batch)
if(EXISTS ${PATCH}.realtime)
  set(mode "")
endif()
if(EXISTS ${PATCH}.setup.cmake)
  include(${PATCH}.setup.cmake)
endif()
execute_process(COMMAND ${KIVRT} --nogui ${mode} ${doc}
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
