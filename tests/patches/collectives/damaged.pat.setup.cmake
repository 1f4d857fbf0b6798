# A collective whose directory holds entries that must be left out: names
# that would leave the temporary folder, bytes past the end, bytes that
# overlap another entry's. The good flagged entry still opens.
find_program(PYTHON3 python3 REQUIRED)
get_filename_component(src ${PATCH} DIRECTORY)
set(dir ${home}/work)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${PYTHON3} ${src}/make_kvf.py ${dir}/damaged.kvf
    "damaged.pat=TEXT:1:${src}/damaged.pat"
    "../escape.kve=iLaF:1@16+10"
    "sub/dir.pat=TEXT:1@16+10"
    "..=aPcs:0@16+10"
    "past.pat=TEXT:1@16+100000"
    "overlap.pat=TEXT:1@20+10"
  RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "make_kvf.py failed")
endif()
set(doc damaged.kvf)
