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
#include "display/display.h"
#include "platform/crash.h"
#include "controls/controls.h"
#include "menubar/menubar.h"

#include "documents/documents.h"
#include "files/files.h"
#include "kiv/qelem.h"
#include "kiv/prefs.h"
#include "kiv/systime.h"
#include "midi/midi.h"
#include "midi/seq.h"
#include "midiobj/midiobj.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "platform/platform.h"
#include "scheduler/scheduler.h"
#include "toolbox/resources.h"
#include "ui/ui.h"
#include "windows/windows.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::app {

namespace {

constexpr const char* kVersion = "KivRT 0.1.0";

void print_help(FILE* to) {
    std::fprintf(to,
        "usage: kivrt [--nogui] [--batch] [--version] [--help] [--] [document]\n"
        "       kivrt [--nogui] --make-collective OUT.kvf [--] document\n"
        "\n"
        "Runs a patch document.\n"
        "\n"
        "  --nogui    no windows; console lines go to standard output\n"
        "  --batch    not real time: logical time jumps to the next due clock,\n"
        "             and the program exits when nothing is left to do\n"
        "  --version  print the version and exit\n"
        "  --make-collective OUT.kvf\n"
        "             load the document, then write a collective holding it and the\n"
        "             abstractions and externals it uses, and exit; run it with the\n"
        "             program copied beside it under the collective's name\n"
        "  -h, --help print this text and exit\n"
        "  --         the rest of the line is the document's name\n"
        "\n"
        "Exit status: 0 after a quit or when a batch run has nothing left to do;\n"
        "1 when the document could not be opened or read, a batch run ended with\n"
        "the scheduler halted, or console output could not be written; 2 for a\n"
        "bad command line; 128 + the signal's number after SIGINT or SIGTERM.\n");
}

std::string g_launch_dir;
std::string g_command_line;
std::string g_program_file;

// SIGINT and SIGTERM end the main loop as a quit would, so shutdown runs
// (quit tasks, temporary files removed), and the program exits with 128 +
// the signal's number. The handler also writes a byte to the wake pipe, so
// the main loop's wait ends at once whatever the event interval, and on
// whichever thread the signal lands. A second signal while the first one's
// quit is still on its way ends the program at once, the signal's default
// way: a program wedged in some long computation can always be ended.
volatile sig_atomic_t g_signal = 0;
int g_wake[2] = {-1, -1}; // the wake pipe: read end, write end (non-blocking)

void on_signal(int sig) {
    if (g_signal != 0) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_signal = sig;
    sched::request_quit();
    if (g_wake[1] >= 0) {
        int saved = errno;
        char c = 1;
        (void)!::write(g_wake[1], &c, 1);
        errno = saved;
    }
}

void install_signals() {
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A reader that went away makes writes to standard output fail (and the
    // exit status say so) instead of killing the program.
    std::signal(SIGPIPE, SIG_IGN);
}

// Waits until the monotonic clock reaches deadline_ms, or until a signal
// arrives (it wrote to the wake pipe).
void wait_until(double deadline_ms) {
    if (g_wake[0] < 0) {
        platform::sleep_until_ms(deadline_ms);
        return;
    }
    for (;;) {
        if (sched::quit_requested()) return;
        double left = deadline_ms - platform::monotonic_ms();
        if (left <= 0) return;
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(left / 1000.0);
        ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec) * 1000.0) * 1e6);
        struct pollfd pfd = {g_wake[0], POLLIN, 0};
        int r = ::ppoll(&pfd, 1, &ts, nullptr);
        if (r > 0) {
            char buf[16];
            while (::read(g_wake[0], buf, sizeof buf) > 0) {
            }
            return;
        }
        if (r == 0) return; // the deadline
        // EINTR: look at the quit flag and the clock again.
    }
}

// The command-line document could not be opened or read.
bool g_document_failed = false;

// The main frame is open (a windowed run).
bool g_gui = false;

// The suspend notification slot bound to "##suspend##".
void* g_suspend_slot = nullptr;

void open_command_line_document(t_object*, t_symbol* name, short, t_atom*) {
    // A name the shell gave relative to the launch folder means that folder.
    std::string text = name->name;
    if (!text.empty() && text[0] != '/' && !g_launch_dir.empty()) text = g_launch_dir + "/" + text;
    std::string shown = files::display_name(name->name); // as typed, in the program's text
    if (!open_document_by_name(text.c_str(), shown.c_str())) g_document_failed = true;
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

// The temporary resource file (rescopy copies resources into it).
void open_temp_resfile() {
    t_path temp = files::temp_path();
    short ref = -1;
    if (temp && path_createresfile("Kiv Temp 1", temp, KIV_FOURCC('m', 'P', '3', 'f'), &ref) == 0)
        files::set_pref_resfile(ref);
}

void close_temp_resfile() {
    short ref = files::pref_resfile();
    if (ref < 0) return;
    tb::CloseResFile(ref);
    files::set_pref_resfile(-1);
    path_deletefile("Kiv Temp 1", files::temp_path());
}

void midi_read_prefs(const char* name) { read_options_file(name, 0); }

void midi_write_prefs(t_binbuf* list, const char* name) {
    t_path path = 0;
    if (preferences_path("", 1, &path) != 0) {
        freeobject(reinterpret_cast<t_object*>(list));
        return;
    }
    if (preferences_close(list, name, path) != 0) error("%s: can't write the MIDI preferences", name);
}

void midi_wait_ticks(long ticks) {
    long until = systime_ticks() + ticks;
    while (systime_ticks() < until) {
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

void midi_startup() {
    midi::Hooks hooks;
    hooks.read_prefs = midi_read_prefs;
    hooks.write_prefs = midi_write_prefs;
    hooks.wait_ticks = midi_wait_ticks;
    if (g_gui) {
        hooks.open_setup = midi_setup_open;
        hooks.setup_shows_both = windows::midi_setup_shows_both;
        hooks.setup_changed = windows::midi_setup_changed;
    }
    midi::startup(hooks);
}

void startup(const Options& o) {
    // 1. The temporary resource file: after step 7 (below). Version
    //    information: none.
    // 2. The toolbox layer: nothing to initialise without windows.
    // 3. Standalone mode: a collective named after the program beside it.
    settings().standalone = decide_standalone();
    // 4. Status window: none without windows.
    // 5. Kernel tables, pools, thread registry and stack limits, registry,
    //    the application receiver, the built-in classes, memory monitor,
    //    hook symbols.
    kernel_init();
    sched::init();
    documents_init();
    receiver_init();
    objects::register_all();
    midiobj::register_all();
    patcher::init();
    controls::register_all();
    menubar::register_class();
    midi::register_sequencer();
    host_init();
    install_external_resolver();
    // 6. Status texts: none without windows.
    // 7. File types and sniffers, paths and the search path (the settings
    //    file was read already when the frame opened).
    if (!config_loaded()) config_load();
    // The crash handler: a dump in the desktop folder unless the setting
    // "crash_dump" is 0, then the quit tasks, then the signal's default end.
    {
        static std::string dump = std::string(platform::desktop_folder()) + "/Kiv.dmp";
        std::string v;
        platform::CrashOptions co;
        co.dump_path = dump.c_str();
        co.write_dump = !(config_get("crash_dump", v) && v == "0");
        co.quit_tasks = [] { run_quit_tasks(); };
        co.version = kVersion;
        platform::crash_install(co);
    }
    files::init(file_options());
    set_path_resolver(&files::full_path);
    collectives_init();
    // 1 (here, once the private temporary folder can be named). The
    //    temporary resource file, "Kiv Temp 1" in the program's own
    //    temporary folder (no other program uses that folder, so the first
    //    number is always free); its reference number is bound to
    //    "__pref_resfile__".
    open_temp_resfile();
    // 8. Scheduler bindings.
    sym::hook_suspend->thing = &g_suspend_slot;
    sym::hook_initialenable->thing = reinterpret_cast<void*>(1);
    // 9. Box colours, from the box colour file in the preferences folder.
    ui::set_boxcolor_file(preferences_folder() + "/kivboxcolors.txt");
    ui::boxcolor_read_file(ui::boxcolor_file());
    // 10. The startup folder: once, at step 16 (a second pass would open
    //     every startup document and load every startup external twice).
    // 11. Patterns and cursors, from the program's resource file.
    ui::drawing_init();
    // 12. MIDI: the drivers found and the first one opened, its preference
    //     file read.
    midi_startup();
    // 13. The timer (real time only; batch time has no scheduler thread).
    if (!o.batch) sched::timer_start();
    // 14. Menus, the options files, the console.
    if (g_gui) frame_menus_init();
    read_options_file("kivoptions.txt", 333);
    if (!settings().standalone) read_options_file("runoptions.txt", 334);
    // The console window, placed and shown as the options say.
    if (g_gui) {
        const short* r = settings().console_rect;
        windows::console_open(tb::Rect{r[0], r[1], r[2], r[3]}, settings().console_visible);
    }
    // 15. Status window: none without windows.
    // 16. The startup folder pass (not while making a collective: only the
    //     document's own files go into it).
    if (o.make_collective.empty()) startup_folder_pass();
    // 17-18. Standalone: the program's collective, opened and started.
    if (settings().standalone) standalone_start();
    // 19-20. The main-thread tick runs at the scheduler's event interval
    //    (2 ms); no status window.
    // 21. The command-line document, opened by the first queue service.
    if (!o.document.empty() && o.make_collective.empty()) {
        defer_low(receiver(), as_method(open_command_line_document), gensym(o.document.c_str()), 0,
                  nullptr);
    }
    // 23. The frame's title: the application title.
    if (g_gui) frame_title();
}

// The windowed interface: the main frame is opened before start-up (so
// documents opened at start-up get their windows) and its events are taken
// once per main-loop tick (gui_tick, the loop's one hook into the window
// layer). Without a display the run goes on without windows.

bool display_named() {
    const char* d = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    const char* drv = std::getenv("SDL_VIDEODRIVER");
    return (d && *d) || (w && *w) || (drv && *drv);
}

bool gui_open() {
    std::string why = "no DISPLAY or WAYLAND_DISPLAY";
    // The frame opens where it was left (settings.txt), else at 1024 by 768.
    FramePlacement place{};
    config_load();
    bool placed = frame_placement_read(&place);
    int width = placed ? place.right - place.left : 1024, height = placed ? place.bottom - place.top : 768;
    if (display_named() && windows::frame_open(width, height, true, &why)) {
        if (placed)
            display::set_placement(display::Placement{place.left, place.top, place.right, place.bottom,
                                                      place.maximized});
        windows::g_hooks.quit = quit_request;
        // Files dropped on the frame open as the command line's document
        // would ("%s: error parsing path", "%s: error opening file").
        windows::g_hooks.open_document = [](const char* name) {
            std::string shown = files::display_name(name);
            open_document_by_name(name, shown.c_str());
        };
        windows::g_hooks.default_font = [](short* num, short* size) {
            *num = static_cast<short>(settings().default_font);
            *size = static_cast<short>(settings().default_size);
        };
        return true;
    }
    std::fprintf(stderr, "kivrt: no display (%s): running without windows\n", why.c_str());
    return false;
}

void gui_tick() {
    if (!g_gui) return;
    instance_poll();
    windows::run_events();
}

void shutdown() {
    // 25. Timer and MIDI stopped, temporary resource file closed, quit tasks
    //     newest first, patchers freed, then the externals unloaded newest
    //     first (no object of theirs is left), collectives closed and the
    //     temporary files removed.
    sched::timer_stop();
    midi::shutdown();
    close_temp_resfile();
    run_quit_tasks();
    patcher::free_all();
    midi::release();
    if (g_gui) {
        frame_placement_write();
        windows::frame_close();
    }
    instance_stop();
    unload_externals();
    files::shutdown();
    console::stdout_flush();
}

// Runs until the quit; returns the exit status the run earned so far (0,
// or 1 for a command-line document that failed or a halted batch run).
int main_loop(const Options& o) {
    if (o.batch) {
        sched::BatchEnd end = sched::run_batch();
        if (g_document_failed) return 1;
        return end == sched::BatchEnd::halted || sched::halted() ? 1 : 0;
    }
    // Real time without windows: the loop waits on the scheduler and the
    // queue alone, ticking at the event interval on absolute deadlines. A
    // signal ends the wait at once.
    double next = platform::monotonic_ms();
    while (!sched::quit_requested()) {
        bool overdrive = sched::overdrive_setting();
        if (overdrive) sched::overdrive_begin();
        while (!sched::quit_requested() && sched::overdrive_setting() == overdrive) {
            sched::main_tick();
            gui_tick();
            // Without windows nothing else can open a document: a failed
            // command-line document with nothing open ends the run.
            if (g_document_failed && !patcher::any_toplevel()) {
                sched::request_quit();
                break;
            }
            next += static_cast<double>(sched::event_interval());
            double now = platform::monotonic_ms();
            if (next < now) next = now; // never try to catch up on missed ticks
            wait_until(next);
        }
        if (overdrive) sched::overdrive_end();
    }
    return g_document_failed ? 1 : 0;
}

} // namespace

const std::string& command_line() {
    return g_command_line;
}

const std::string& program_file() {
    return g_program_file;
}

void quit_request() {
    // Every dirty window is asked first (the save question); one that is
    // cancelled stops the quit. Without windows the quit goes through at
    // once.
    if (g_gui && !frame_quit_allowed()) return;
    sched::request_quit();
}

const char* version_text() {
    return kVersion;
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
    // Documents other than patches: externals, collectives, and files for
    // the `opened` objects.
    const t_fourcc all[6] = {KIV_FOURCC('k', 'i', 'v', 'b'), KIV_FOURCC('T', 'E', 'X', 'T'),
                             KIV_FOURCC('i', 'L', 'a', 'F'), KIV_FOURCC('k', 'v', '@', 'c'),
                             KIV_FOURCC('k', 'i', 'v', 'c'), 0};
    t_fourcc type = files::type_of_file(full, name, all, 5, true);
    if (type != all[0] && type != all[1] && type != 0 && S_ISREG(st.st_mode))
        return open_other_document(path, name, full, type, shown);
    t_patcher* p = patcher::load_document(full);
    if (p) typedmess(reinterpret_cast<t_object*>(p), sym::front, 0, nullptr);
    return patcher::last_load_outcome() == patcher::LoadOutcome::loaded;
}

Options parse_command_line(const std::vector<std::string>& args) {
    Options o;
    size_t i = 0;
    bool ended = false; // "--": everything after it is the document
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            ended = true;
            break;
        }
        if (a.size() < 2 || a[0] != '-') break;
        if (a == "--nogui") o.nogui = true;
        else if (a == "--batch") o.batch = true;
        else if (a == "--version") o.version = true;
        else if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--make-collective") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                o.error = "--make-collective needs the collective's file name";
                return o;
            }
            o.make_collective = args[++i];
        }
        else {
            o.error = "unknown option " + a;
            return o;
        }
    }
    // The whole tail names one document; one leading and one trailing double
    // quote are dropped. An option after the document would otherwise become
    // part of its name: it is refused (a document whose name holds such a
    // word comes after "--").
    std::string doc;
    for (size_t k = i; k < args.size(); ++k) {
        const std::string& a = args[k];
        if (!ended && k > i && (a == "-h" || (a.size() > 2 && a[0] == '-' && a[1] == '-'))) {
            o.error = "option " + a + " after the document; options come first";
            return o;
        }
        if (!doc.empty()) doc += ' ';
        doc += a;
    }
    if (!doc.empty() && doc.front() == '"') doc.erase(0, 1);
    if (!doc.empty() && doc.back() == '"') doc.pop_back();
    o.document = doc;
    if (!o.make_collective.empty() && o.document.empty()) o.error = "--make-collective needs a document";
    return o;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options o = parse_command_line(args);
    if (!o.error.empty()) {
        std::fprintf(stderr, "kivrt: %s\n", o.error.c_str());
        print_help(stderr);
        return 2;
    }
    if (o.help) {
        print_help(stdout);
        return 0;
    }
    if (o.version) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    // 1. The command line, launch folder and program file.
    g_command_line = o.document;
    {
        char buf[4096];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) g_program_file.assign(buf, static_cast<size_t>(n));
    }
    if (char* cwd = getcwd(nullptr, 0)) {
        g_launch_dir = cwd;
        std::free(cwd);
    }
    // Batch runs (not real time, ending when nothing is left to do) never
    // open windows.
    if (o.batch) o.nogui = true;
    // Standard descriptors closed by the caller are opened on /dev/null, so
    // no file the program opens later can take their numbers (and receive
    // console lines); a closed standard output still counts as lost output.
    bool stdout_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        if (fd == 1) stdout_closed = true;
        int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n >= 0 && n != fd) {
            ::dup2(n, fd);
            ::close(n);
        }
    }
    console::stdout_configure(!o.batch, stdout_closed);
    console::add_sink(console::stdout_sink());
    install_signals();
    // Making a collective is a batch run without windows.
    if (!o.make_collective.empty()) {
        o.batch = true;
        o.nogui = true;
    }
    if (!o.nogui && display_named()) {
        // A windowed program already running takes the document.
        std::string doc = o.document;
        if (!doc.empty() && doc[0] != '/' && !g_launch_dir.empty()) doc = g_launch_dir + "/" + doc;
        if (instance_start(doc) == InstanceStart::forwarded) return 0;
    }
    if (!o.nogui) g_gui = gui_open();
    if (!g_gui) instance_stop();
    startup(o);
    int status = 0;
    if (!o.make_collective.empty()) {
        std::string out = o.make_collective;
        std::string doc = o.document;
        if (!out.empty() && out[0] != '/' && !g_launch_dir.empty()) out = g_launch_dir + "/" + out;
        if (!doc.empty() && doc[0] != '/' && !g_launch_dir.empty()) doc = g_launch_dir + "/" + doc;
        status = make_collective(out, doc);
    } else {
        status = main_loop(o);
    }
    shutdown();
    // Exit statuses: 128 + the signal after a quit by a signal; 1 when the
    // console's lines could not all be written to standard output, when the
    // command-line document could not be opened or read, or when a batch
    // run ended halted; 0 otherwise.
    if (int e = console::stdout_error(); e) {
        std::fprintf(stderr, "kivrt: error writing standard output: %s\n", std::strerror(e));
        if (status == 0) status = 1;
    }
    if (g_signal) status = 128 + g_signal;
    return status;
}

} // namespace kiv::app
