kiv v2;
#N vpatcher 20 74 820 674;
#P newex 10 10 56 196617 loadbang;
#P newex 10 40 56 196617 del 10;
#P message 10 70 100 196617 \; #N probe;
#P connect 2 0 1 0;
#P connect 1 0 0 0;
#P pop;
