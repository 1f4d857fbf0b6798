kiv v2;
#N vpatcher 20 74 820 674;
#P newex 10 10 56 196617 loadbang;
#P message 10 30 92 196617 \; kiv midilist;
#P connect 1 0 0 0;
#P pop;
