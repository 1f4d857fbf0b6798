kiv v2;
#N vpatcher 10 10 300 300;
#P newex 10 10 60 196617 tnode $1 2 x;
#P message 10 40 50 196617 \$1 $2;
#P newex 10 70 60 196617 tnode 1 1 $0-x;
#P comment 10 100 80 196617 cost \$5 a b\\\, c;
#P newex 10 130 60 196617 tnode 1 1 $1-a\\\\b\\\;c;
#P message 10 160 60 196617 $1-a\\\\b\\\;c \$2;
#P pop;
