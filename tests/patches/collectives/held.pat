kiv v2;
#N vpatcher 20 74 820 674;
#P newex 10 10 56 196617 loadbang;
#P newex 10 40 104 196617 print held-open;
#P connect 1 0 0 0;
#P pop;
