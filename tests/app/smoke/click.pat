kiv v2;
#N vpatcher 30 80 430 330;
#P message 20 20 90 196617 smoke clicked;
#P newex 20 60 60 196617 print out;
#P newex 150 20 60 196617 closebang;
#P newex 150 60 60 196617 print bye;
#P connect 1 0 0 0;
#P connect 3 0 2 0;
#P pop 1;
