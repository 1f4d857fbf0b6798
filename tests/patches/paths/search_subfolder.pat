kiv v2;
#N vpatcher 20 74 620 474;
#P newex 10 10 80 196617 deeplib;
#P pop;
