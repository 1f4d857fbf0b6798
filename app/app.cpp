// Start-up and the command line.
#include "app/app.h"

#include "kernel/kernel.h"

#include <cstdio>

namespace kiv::app {

namespace {

constexpr const char* kVersion = "KivRT 0.1.0";

void print_help() {
    std::printf(
        "usage: kivrt [--nogui] [--batch] [--version] [--help] [--] [document]\n"
        "\n"
        "Runs a patch document.\n"
        "\n"
        "  --nogui    no windows; console lines go to standard output\n"
        "  --batch    not real time: logical time jumps to the next due clock,\n"
        "             and the program exits when nothing is left to do\n"
        "  --version  print the version and exit\n"
        "  --help     print this text and exit\n");
}

} // namespace

Options parse_command_line(const std::vector<std::string>& args) {
    Options o;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.size() < 2 || a[0] != '-' || a[1] != '-') break;
        if (a == "--nogui") o.nogui = true;
        else if (a == "--batch") o.batch = true;
        else if (a == "--version") o.version = true;
        else if (a == "--help") o.help = true;
        else {
            o.error = "unknown option " + a;
            return o;
        }
    }
    // The whole tail names one document.
    std::string doc;
    for (size_t k = i; k < args.size(); ++k) {
        if (!doc.empty()) doc += ' ';
        doc += args[k];
    }
    if (!doc.empty() && doc.front() == '"') doc.erase(0, 1);
    if (!doc.empty() && doc.back() == '"') doc.pop_back();
    o.document = doc;
    return o;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options o = parse_command_line(args);
    if (!o.error.empty()) {
        std::fprintf(stderr, "kivrt: %s\n", o.error.c_str());
        print_help();
        return 2;
    }
    if (o.help) {
        print_help();
        return 0;
    }
    if (o.version) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    kernel_init();
    console::add_sink(console::stdout_sink());
    post("%s", kVersion);
    if (!o.document.empty()) post("%s: documents open once the patcher is built", o.document.c_str());
    run_quit_tasks();
    console::stdout_flush();
    return 0;
}

} // namespace kiv::app
