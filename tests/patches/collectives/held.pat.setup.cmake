# A patcher opened by a collective's start holds the collective (frontcoll):
# the abstraction "probe" inside it is still found 10 ms after the start, by
# the asking patch of released.pat run from the startup folder.
find_program(PYTHON3 python3 REQUIRED)
get_filename_component(src ${PATCH} DIRECTORY)
file(MAKE_DIRECTORY ${home}/common/init ${home}/work)
configure_file(${src}/released.pat ${home}/common/init/asker.pat COPYONLY)
set(dir ${home}/work)
execute_process(COMMAND ${PYTHON3} ${src}/make_kvf.py ${dir}/held.kvf
    "held.pat=TEXT:1:${src}/held.pat"
    "probe.pat=TEXT:0:${src}/probe.txt"
  RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "make_kvf.py failed")
endif()
set(doc held.kvf)
