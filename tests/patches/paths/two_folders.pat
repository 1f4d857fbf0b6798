kiv v2;
#N vpatcher 20 74 620 474;
#P newex 10 10 80 196617 ./one/doc;
#P newex 10 40 80 196617 ./two/doc;
#P newex 10 70 80 196617 helper;
#P pop;
