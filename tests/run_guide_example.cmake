# The worked example of docs/guide.md runs as the guide says: it is taken
# from the guide, run with kivrt --nogui --batch, and must print count: 0 to
# count: 5 and exit with status 0.
# Run with -DKIVRT=... -DGUIDE=... -DWORK=...
file(READ ${GUIDE} guide)
string(FIND "${guide}" "A worked example" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the guide has no worked example")
endif()
string(SUBSTRING "${guide}" ${at} -1 rest)
string(REGEX MATCH "```\n([^`]*)```" block "${rest}")
set(doc "${CMAKE_MATCH_1}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/config/kiv)
file(WRITE ${WORK}/config/kiv/settings.txt "CommonFiles ${WORK}\n")
file(WRITE ${WORK}/count.pat "${doc}")
set(ENV{XDG_CONFIG_HOME} ${WORK}/config)
set(ENV{XDG_RUNTIME_DIR} ${WORK})
set(ENV{HOME} ${WORK})
execute_process(COMMAND ${KIVRT} --nogui --batch count.pat WORKING_DIRECTORY ${WORK}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc TIMEOUT 60)
set(want "count: 0\ncount: 1\ncount: 2\ncount: 3\ncount: 4\ncount: 5\n")
if(NOT out STREQUAL want OR NOT rc EQUAL 0)
  message(FATAL_ERROR "the guide's example printed:\n${out}\nstatus ${rc}")
endif()
