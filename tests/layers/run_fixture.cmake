# Runs check_layers.py on the fixture tree and compares what it prints with
# fixture/expected.txt (one violation of each kind, and the exit status 1).
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_layers.py ${CMAKE_CURRENT_LIST_DIR}/fixture
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(READ ${CMAKE_CURRENT_LIST_DIR}/fixture/expected.txt expected)
if(NOT rc EQUAL 1 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "check_layers.py on the fixture (exit ${rc}) printed:\n${out}\nexpected:\n${expected}")
endif()
