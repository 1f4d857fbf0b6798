# A collective whose directory offset points at a chunk that is not "dlst":
# the error, and exit status 1 (the document could not be opened).
find_program(PYTHON3 python3 REQUIRED)
get_filename_component(src ${PATCH} DIRECTORY)
set(dir ${home}/work)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${PYTHON3} ${src}/make_kvf.py ${dir}/nodir.kvf --dir-tag nope
    "damaged.pat=TEXT:1:${src}/damaged.pat" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "make_kvf.py failed")
endif()
set(doc nodir.kvf)
