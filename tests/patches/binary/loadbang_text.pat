kiv v2;
#N vpatcher 20 74 620 474;
#P newex 20 20 56 196617 loadbang;
#P message 20 50 170 196617 hello 1.5 -5 70000 200 7 \, world;
#P newex 20 80 40 196617 print;
#P connect 2 0 1 0;
#P connect 1 0 0 0;
#P pop;
