# A collective opened as the document: "init*hello" and the flagged entries
# open at its start (a hidden flagged one too; "initsetup" does not); the
# flagged main document uses an external and an abstraction from inside it.
find_program(PYTHON3 python3 REQUIRED)
get_filename_component(src ${PATCH} DIRECTORY)
set(dir ${home}/work)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${PYTHON3} ${src}/make_kvf.py ${dir}/start.kvf
    "initsetup=TEXT:0:${src}/initsetup.txt"
    "init*hello=TEXT:0:${src}/init_hello.txt"
    "start.pat=TEXT:1:${src}/start.pat"
    "coll_inner.pat=TEXT:0:${src}/coll_inner.pat"
    "kvadd.kve=xdll:0:${EXTERNALS}/kvadd.kve"
    "hidden.pat=TEXT:3:${src}/hidden.txt"
    "libkvsupport.so=aPcs:0:=support library bytes"
  RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "make_kvf.py failed")
endif()
set(doc start.kvf)
