# `error` is an interface function and also a C library function. The
# program's definition wins for every library in the process (the program is
# searched first), so no library the program links may call the C library's:
# this checks that no library kivrt links (ldd) imports the C library's
# versioned `error` (error@GLIBC_...), and that kivrt defines `error` itself.
# Plug-ins are another matter: linked against the C library, their calls to
# `error` carry its version too, and the dynamic linker binds them to the
# program's unversioned definition, found first; that they reach the console
# is shown by the golden transcript externals/loader_errors (kv_noclass).
# Run with -DPROGRAM=...
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "=> (/[^ ]+)" found "${out}")
set(libs "")
foreach(f ${found})
  string(REGEX REPLACE "^=> " "" f "${f}")
  list(APPEND libs ${f})
endforeach()
set(bad "")
foreach(l ${libs})
  execute_process(COMMAND nm -D --undefined-only ${l} OUTPUT_VARIABLE syms ERROR_QUIET)
  if(syms MATCHES "(^|\n)[ \t]*U error(@|\n)")
    list(APPEND bad ${l})
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "these call the C library's error(): ${bad}")
endif()
execute_process(COMMAND nm -D --defined-only ${PROGRAM} OUTPUT_VARIABLE defs)
if(NOT defs MATCHES "T error\n")
  message(FATAL_ERROR "kivrt does not define error")
endif()
execute_process(COMMAND nm -D --undefined-only ${PROGRAM} OUTPUT_VARIABLE imports)
if(imports MATCHES "U error(@|\n)")
  message(FATAL_ERROR "kivrt imports error")
endif()
list(LENGTH libs n)
message(STATUS "${n} libraries checked: none calls the C library's error")
