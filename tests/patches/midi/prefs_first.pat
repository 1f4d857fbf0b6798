kiv v2;
#N vpatcher 20 74 820 674;
#P newex 10 10 56 196617 loadbang;
#P message 10 30 962 196617 \; kiv midi portabbrev innum pa 3 \; kiv midi portoffset innum pb 32 \; kiv midi portabbrev outnum qb 26 \; kiv midi outenable 0 0 \; kiv midi loaddelay 1 \; kiv midilist;
#P connect 1 0 0 0;
#P pop;
