# The external author's kit used from outside the program's tree: the
# example externals configured and built as a project of their own with
# find_package(Kiv), then one of them loaded by the program.
# Run with -DSOURCE=<source tree> -DWORK=<scratch folder> -DKIVRT=...
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/examples/externals -B ${WORK}/build -G Ninja
                        -DKiv_DIR=${SOURCE}/cmake
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the examples on their own failed:\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the examples on their own failed:\n${out}${err}")
endif()
foreach(e kvadd kvpulse kvpack kvhub)
  if(NOT EXISTS ${WORK}/build/${e}.kve)
    message(FATAL_ERROR "${e}.kve was not built")
  endif()
endforeach()
# The help patch of kvadd, with the library built here beside it.
file(COPY ${WORK}/build/kvadd.kve ${SOURCE}/examples/externals/kvadd.help DESTINATION ${WORK}/run)
set(ENV{XDG_CONFIG_HOME} ${WORK}/config)
set(ENV{XDG_RUNTIME_DIR} ${WORK})
set(ENV{HOME} ${WORK})
file(WRITE ${WORK}/config/kiv/settings.txt "CommonFiles ${WORK}/common\n")
execute_process(COMMAND ${KIVRT} --nogui --batch kvadd.help WORKING_DIRECTORY ${WORK}/run
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "kvadd: loaded\nkvadd: 4\nkvadd: 9\n")
  message(FATAL_ERROR "kvadd built outside did not run as its help patch says (${rc}):\n${out}${err}")
endif()
