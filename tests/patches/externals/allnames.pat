kiv v2;
#N vpatcher 20 74 820 674;
#P newex 10 10 74 196617 kv_allnames;
#P pop;
