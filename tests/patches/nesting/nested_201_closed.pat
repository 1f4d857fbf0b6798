kiv v2;
