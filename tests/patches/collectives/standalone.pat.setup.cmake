# The standalone mode: the program copied into a folder beside a collective
# of its own name ("kivrt" beside "kivrt.kvf"), made by kivrt
# --make-collective from this patch, its abstraction and its externals. The
# run gets no document: the collective is the program's.
get_filename_component(src ${PATCH} DIRECTORY)
set(work ${home}/make)
file(MAKE_DIRECTORY ${work} ${home}/sa)
file(COPY ${src}/standalone.pat ${src}/coll_inner.pat ${EXTERNALS}/kvadd.kve ${EXTERNALS}/kv_allnames.kve
     DESTINATION ${work})
execute_process(COMMAND ${KIVRT} --nogui --make-collective ${home}/sa/kivrt.kvf standalone.pat
                WORKING_DIRECTORY ${work} OUTPUT_VARIABLE made_out ERROR_VARIABLE made_err
                RESULT_VARIABLE made)
# (the document runs its loadbangs while it loads; the listing comes last)
set(want_made "kivrt.kvf: collective of 4 files\n  standalone.pat (TEXT)\n  kv_allnames.kve (iLaF)\n  kvadd.kve (iLaF)\n  coll_inner.pat (TEXT)\n")
string(FIND "${made_out}" "${want_made}" at)
if(NOT made EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "kivrt --make-collective: status ${made}\n${made_out}${made_err}")
endif()
# The program and the collective only: nothing else from the folder the
# collective was made in.
file(REMOVE_RECURSE ${work})
file(COPY ${KIVRT} DESTINATION ${home}/sa)
set(KIVRT ${home}/sa/kivrt)
set(dir ${home}/sa)
set(doc "")
