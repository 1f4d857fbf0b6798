# The document named on the command line is a folder.
file(MAKE_DIRECTORY ${home}/folder.pat)
set(doc ${home}/folder.pat)
