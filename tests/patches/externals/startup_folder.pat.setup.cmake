# A folder "init" on the search path (inside the shared common-files folder):
# a patch, an external, a file of no known type and a broken external, taken
# in name order.
set(init ${home}/common/init)
file(MAKE_DIRECTORY ${init})
file(COPY ${dir}/startup_folder.pat DESTINATION ${init})
file(RENAME ${init}/startup_folder.pat ${init}/alpha.pat)
file(COPY ${EXTERNALS}/kvpack.kve DESTINATION ${init})
file(WRITE ${init}/notes.xyz "notes\n")
file(WRITE ${init}/zz_bad.kve "not a library\n")
