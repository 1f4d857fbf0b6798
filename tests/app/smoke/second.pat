kiv v2;
#N vpatcher 60 120 360 320;
#P newex 20 20 56 196617 loadbang;
#P newex 20 50 110 196617 print second;
#P connect 1 0 0 0;
#P pop 1;
