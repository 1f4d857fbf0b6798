// The application host: command line, start-up, main loop and shutdown.
#pragma once

#include <string>
#include <vector>

namespace kiv::app {

struct Options {
    bool nogui = false;
    bool batch = false;
    bool version = false;
    bool help = false;
    std::string document; // empty: none
    std::string make_collective; // --make-collective OUT: the collective to write
    std::string error;    // a bad command line
};

// Parses kivrt's arguments: options first, then the document. One leading
// and one trailing double quote are dropped from the document name.
Options parse_command_line(const std::vector<std::string>& args);

// The whole program; returns the exit status.
int run(int argc, char** argv);

} // namespace kiv::app
