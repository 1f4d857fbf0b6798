include(${CMAKE_CURRENT_LIST_DIR}/loop.cmake)
# A first run changes the settings and writes them at its end; this run
# reads them back.
file(COPY ${CMAKE_CURRENT_LIST_DIR}/prefs_first.pat DESTINATION ${home}/work)
execute_process(COMMAND ${KIVRT} --nogui --batch prefs_first.pat WORKING_DIRECTORY ${home}/work
                OUTPUT_VARIABLE first_out ERROR_VARIABLE first_err TIMEOUT 60)
file(WRITE ${home}/first.out "${first_out}")
