kiv v2;
#N vpatcher 20 74 820 114;
#P newex 10 10 56 196617 setclock;
#P newex 10 40 68 196617 setclock 5;
#P newex 10 70 128 196617 setclock sc-bad warp;
#P newex 10 100 98 196617 setclock sc-dup;
#P newex 10 130 122 196617 setclock sc-dup mul;
#P pop;
