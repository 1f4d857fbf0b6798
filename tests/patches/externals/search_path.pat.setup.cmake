# kvadd.kve in a subfolder of the shared common-files folder, which start-up
# puts on the search path.
file(COPY ${EXTERNALS}/kvadd.kve DESTINATION ${home}/common/lib/plugins)
