kiv v2;
#N vpatcher 20 74 620 474;
#P newex 100 100 45 196617 metro 500;
#P pop;
