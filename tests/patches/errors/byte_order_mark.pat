kiv v2;
#N vpatcher 20 74 620 474;
#P newex 10 10 50 196617 loadbang;
#P newex 10 40 50 196617 print bom;
#P connect 1 0 0 0;
#P pop;
