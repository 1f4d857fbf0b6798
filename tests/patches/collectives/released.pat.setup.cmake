# A started collective is freed when nothing holds it any more. Its start
# opens only an external (no patcher keeps it), so it is gone once the start
# ends: this patch, run from the startup folder, asks the registry for the
# collective's abstraction "probe" 10 ms later and finds none. (held.pat:
# the same with a patcher opened by the start, which keeps it.)
find_program(PYTHON3 python3 REQUIRED)
get_filename_component(src ${PATCH} DIRECTORY)
file(MAKE_DIRECTORY ${home}/common/init ${home}/work)
configure_file(${src}/released.pat ${home}/common/init/asker.pat COPYONLY)
set(dir ${home}/work)
execute_process(COMMAND ${PYTHON3} ${src}/make_kvf.py ${dir}/released.kvf
    "kvadd.kve=xdll:1:${EXTERNALS}/kvadd.kve"
    "probe.pat=TEXT:0:${src}/probe.txt"
  RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "make_kvf.py failed")
endif()
set(doc released.kvf)
