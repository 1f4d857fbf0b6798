// The program: command line, start-up in its fixed order, the main loop,
// and shutdown.
//
// Start-up runs its steps in a fixed order (each needs the ones before
// it: the kernel before the classes, the classes before any document, the
// search path before the options files); steps whose subsystem
// has no Linux counterpart yet (status window, menus, MIDI, the startup
// folder, standalone collectives) are marked where they belong and listed
// in docs/architecture.md. Everything here runs on the main thread.
#include "app/app_int.h"

#include "documents/documents.h"
#include "files/files.h"
#include "kiv/qelem.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "platform/platform.h"
#include "scheduler/scheduler.h"
#include "ui/ui.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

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

std::string g_launch_dir;
std::string g_command_line;

// SIGINT and SIGTERM end the main loop as a quit would, so shutdown runs
// (quit tasks, temporary files removed).
void on_signal(int) { sched::request_quit(); }

// The suspend notification slot bound to "##suspend##".
void* g_suspend_slot = nullptr;

void open_command_line_document(t_object*, t_symbol* name, short, t_atom*) {
    // A name the shell gave relative to the launch folder means that folder.
    std::string text = name->name;
    if (!text.empty() && text[0] != '/' && !g_launch_dir.empty()) text = g_launch_dir + "/" + text;
    open_document_by_name(text.c_str(), name->name);
}

// The folder of the running program, and the source tree's folders when it
// runs from its build folder (the "support", "init" and "examples" folders
// live in the source tree then).
files::InitOptions file_options() {
    files::InitOptions fo;
    std::string common;
    if (config_unreadable()) {
        // Already reported: the default shared folder, without a second
        // message about the same file.
        common = files::default_common_files();
    } else if (!config_get("CommonFiles", common)) {
        // What an installer would have recorded: the default shared folder.
        // Only when it cannot be recorded does start-up report its absence.
        common = files::default_common_files();
        if (!config_set("CommonFiles", common)) common.clear();
    }
    if (!common.empty()) {
        fo.has_common_files = true;
        fo.common_files = common;
    }
#ifdef KIV_SOURCE_TREE
    fo.extra_search.push_back(std::string(KIV_SOURCE_TREE) + "/support");
    fo.extra_search.push_back(std::string(KIV_SOURCE_TREE) + "/init");
#endif
    fo.standalone = settings().standalone;
    return fo;
}

void startup(const Options& o) {
    // 1. The temporary resource file and version information: no toolbox
    //    resource file yet.
    // 2. The toolbox layer: nothing to initialise without windows.
    // 3. Standalone mode: not yet (collectives).
    // 4. Status window: none without windows.
    // 5. Kernel tables, pools, thread registry and stack limits, registry,
    //    the application receiver, the built-in classes, memory monitor,
    //    hook symbols.
    kernel_init();
    sched::init();
    documents_init();
    receiver_init();
    objects::register_all();
    patcher::init();
    // 6. Status texts: none without windows.
    // 7. File types and sniffers, paths and the search path.
    config_load();
    files::init(file_options());
    set_path_resolver(&files::full_path);
    // 8. Scheduler bindings.
    sym::hook_suspend->thing = &g_suspend_slot;
    sym::hook_initialenable->thing = reinterpret_cast<void*>(1);
    // 9. Box colours, from the box colour file in the preferences folder.
    ui::set_boxcolor_file(preferences_folder() + "/kivboxcolors.txt");
    ui::boxcolor_read_file(ui::boxcolor_file());
    // 10. The startup folder: not yet.
    // 11. Patterns and cursors, from the program's resource file.
    ui::drawing_init();
    // 12. MIDI: not yet.
    // 13. The timer (real time only; batch time has no scheduler thread).
    if (!o.batch) sched::timer_start();
    // 14. Menus (none), the options files, the console.
    read_options_file("kivoptions.txt", 333);
    if (!settings().standalone) read_options_file("runoptions.txt", 334);
    // 15-20. Status window, startup folder, standalone start: not yet. The
    //    main-thread tick runs at the scheduler's event interval (2 ms).
    // 21. The command-line document, opened by the first queue service.
    if (!o.document.empty()) {
        defer_low(receiver(), as_method(open_command_line_document), gensym(o.document.c_str()), 0,
                  nullptr);
    }
}

void shutdown() {
    // 25. Timer and MIDI stopped, temporary resource file (none), quit tasks
    //     newest first, externals unloaded (none yet), temporary files removed.
    sched::timer_stop();
    run_quit_tasks();
    patcher::free_all();
    files::shutdown();
    console::stdout_flush();
}

void main_loop(const Options& o) {
    if (o.batch) {
        sched::run_batch();
        return;
    }
    // Real time without windows: the loop waits on the scheduler and the
    // queue alone, ticking at the event interval on absolute deadlines.
    double next = platform::monotonic_ms();
    while (!sched::quit_requested()) {
        bool overdrive = sched::overdrive_setting();
        if (overdrive) sched::overdrive_begin();
        while (!sched::quit_requested() && sched::overdrive_setting() == overdrive) {
            sched::main_tick();
            next += static_cast<double>(sched::event_interval());
            double now = platform::monotonic_ms();
            if (next < now) next = now; // never try to catch up on missed ticks
            platform::sleep_until_ms(next);
        }
        if (overdrive) sched::overdrive_end();
    }
}

} // namespace

void quit_request() {
    // Windows would be closed here front to back, each may refuse; without
    // windows the quit goes through at once.
    sched::request_quit();
}

bool open_document_by_name(const char* text, const char* shown) {
    if (!shown) shown = text;
    t_path path = 0;
    std::string name;
    if (files::parse_full_name(text, path, name) != 0) {
        error("%s: error parsing path", shown);
        return false;
    }
    // The file must be there to be examined; everything after that (not a
    // regular file, unreadable, not a patch) is reported once by the load.
    std::string full;
    struct stat st;
    if (files::full_path(path, name, full) != 0 || ::stat(full.c_str(), &st) != 0) {
        error("%s: error opening file", shown);
        return false;
    }
    t_patcher* p = patcher::load_document(full);
    if (p) typedmess(reinterpret_cast<t_object*>(p), sym::front, 0, nullptr);
    return patcher::last_load_outcome() == patcher::LoadOutcome::loaded;
}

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
    // The whole tail names one document; one leading and one trailing double
    // quote are dropped.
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
    // 1. The command line and launch folder.
    g_command_line = o.document;
    if (char* cwd = getcwd(nullptr, 0)) {
        g_launch_dir = cwd;
        std::free(cwd);
    }
    // The windowed interface is not built yet: every run is headless.
    if (!o.nogui) {
        const char* d = std::getenv("DISPLAY");
        const char* w = std::getenv("WAYLAND_DISPLAY");
        if (!(d && *d) && !(w && *w)) std::fprintf(stderr, "kivrt: no display: running without windows\n");
        o.nogui = true;
    }
    console::add_sink(console::stdout_sink());
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    startup(o);
    main_loop(o);
    shutdown();
    return 0;
}

} // namespace kiv::app
