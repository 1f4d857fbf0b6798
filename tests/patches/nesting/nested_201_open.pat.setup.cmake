# 201 patcher blocks nested and never closed: the outer 200 levels are kept
# (each prints when it loads), the innermost is dropped.
set(text "kiv v2;\r\n")
foreach(level RANGE 1 201)
  string(APPEND text "#N vpatcher 0 0 100 100;\r\n")
  if(level EQUAL 1 OR level EQUAL 200 OR level EQUAL 201)
    string(APPEND text "#P newex 10 10 50 196617 loadbang;\r\n#P newex 10 40 50 196617 print level${level};\r\n#P connect 1 0 0 0;\r\n")
  endif()
endforeach()
file(WRITE ${home}/nested.pat "${text}")
set(doc ${home}/nested.pat)
