kiv v2;
#N vpatcher 20 74 820 674;
#P inlet 10 10 15 0;
#P newex 10 40 74 196617 print inner;
#P connect 1 0 0 0;
#P pop;
