kiv v2;
#N vpatcher 20 74 320 274;
#P newex 10 10 80 196617 helper;
#P pop;
