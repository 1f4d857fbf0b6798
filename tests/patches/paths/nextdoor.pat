kiv v2;
#N vpatcher 20 74 320 274;
#P newex 10 10 50 196617 loadbang;
#P newex 10 40 80 196617 print nextdoor;
#P connect 1 0 0 0;
#P pop;
