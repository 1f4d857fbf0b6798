# Compares the program's exported dynamic symbols with the committed list of
# interface names. Run with -DPROGRAM=... -DLIST=...
execute_process(COMMAND nm -D --defined-only ${PROGRAM} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(exported "")
foreach(line ${lines})
  string(REGEX MATCH "[^ ]+$" name "${line}")
  # C++ library instantiations and the C runtime's own symbols are not part
  # of the interface.
  if(name MATCHES "^_" OR name STREQUAL "main" OR name STREQUAL "data_start" OR name MATCHES "@")
    continue()
  endif()
  list(APPEND exported ${name})
endforeach()
list(SORT exported)
list(REMOVE_DUPLICATES exported)

file(STRINGS ${LIST} wanted REGEX "^[^#].*")
list(SORT wanted)

set(missing ${wanted})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${wanted})
if(missing OR extra)
  message(FATAL_ERROR "exported symbols differ from the interface list\n  missing: ${missing}\n  not in the list: ${extra}")
endif()
list(LENGTH exported n)
message(STATUS "${n} interface functions exported")
