// The kivrt program: parses the command line and hands over to the
// application layer.
#include "app/app.h"

int main(int argc, char** argv) { return kiv::app::run(argc, argv); }
