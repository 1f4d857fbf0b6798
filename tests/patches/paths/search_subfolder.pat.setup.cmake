# An abstraction two folders down in the shared common-files folder, which
# start-up puts on the search path with all its subfolders.
file(WRITE ${home}/common/lib/deep/deeplib.pat
  "kiv v2;\r\n#N vpatcher 20 74 320 274;\r\n#P newex 10 10 50 196617 loadbang;\r\n"
  "#P newex 10 40 80 196617 print deeplib;\r\n"
  "#P connect 1 0 0 0;\r\n#P pop;\r\n")
