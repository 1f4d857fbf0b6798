// The program run as a user runs it: special files where documents and
// settings are expected, signals, exit statuses, the command line.
#include "tests/app/program.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace kiv::test;

namespace {

// Starts the real program once per table row or signal and judges it from outside, by its console
// text, its exit status and whether it had to be given up as hung. Each test first builds a
// temporary home and the documents it needs, then describes one run in an Invocation, and
// run_program turns that into a Result. Expected console text is compared byte for byte in most
// tests, so the helpers here build complete lines, bullet and newline included. The test of
// special files also puts an item of an unusual kind in the place where the program looks for a
// file, and keeps it there until the run is over.
const std::string kBullet = "\xE2\x80\xA2"; // the console's bullet, in UTF-8

// The newline is part of the result, so expected output can be joined with +: an err line followed
// by "ran: bang\n" is the whole console text of a run.
std::string err(const std::string& s) { return kBullet + " error: " + s + "\n"; }

// A configuration home as an installer leaves it: the settings file names
// the shared folder.
void make_home(const TempFolder& t, bool with_settings = true) {
    std::filesystem::create_directories(t / "home/config/kiv/Preferences");
    std::filesystem::create_directories(t / "home/common");
    // Without settings the path stays free but its folder exists. The settings cases need that,
    // because mkfifo, bind and create_symlink all fail on a name that is already taken.
    if (with_settings) t.write("home/config/kiv/settings.txt", "CommonFiles " + (t / "home/common") + "\n");
}

// ---------------------------------------------------------------------------
// Special files where the program reads a file on its own.

enum class Kind { fifo, folder, dev_zero, socket, empty, bom, random };
// Says which file of the run is replaced by the special item. The order of the enumerators is also
// the index into the table in role_name, just as Kind is for kind_name.
enum class Role { document, abstraction, options, settings };

// Bytes that are neither text nor a binary document (fixed, so runs repeat).
std::string random_bytes() {
    std::string s;
    // A fixed seed and unsigned 32-bit arithmetic, which wraps by definition, give the same bytes
    // on every machine.
    uint32_t x = 12345;
    for (int i = 0; i < 300; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 22 of x and sets the top bit, so these bytes lie in 0x80 to 0xFF and
        // can never be a letter, a line end or a null.
        s += static_cast<char>(0x80 | ((x >> 16) & 0x7F));
        // Adds a control byte at i = 0, 7, ... 294, which is 43 times, so the string has 343 bytes
        // in all.
        if (i % 7 == 0) s += '\x01';
    }
    return s;
}

// Owns the descriptor of a socket item for as long as the run lasts; the other kinds leave
// socket_fd at -1. Use one object for one item, since a second socket would overwrite the
// descriptor of the first.
struct Special {
    int socket_fd = -1;
    ~Special() {
        if (socket_fd >= 0) close(socket_fd);
    }
    // Makes a special item at path; `good` is the text a BOM file carries.
    void make(Kind k, const std::string& path, const std::string& good) {
        // For the document role nothing else has created the docs folder, which is also the folder
        // the program is run in, so it has to be made before the item.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        switch (k) {
        // ASSERT_EQ leaves the function with a plain return when it fails, which is why make
        // returns void.
        case Kind::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
        case Kind::folder: std::filesystem::create_directory(path); break;
        // A link needs no special rights, unlike a device node. Whoever follows it reaches a
        // device that delivers null bytes without end, so reading up to the end of the file would
        // never finish.
        case Kind::dev_zero: std::filesystem::create_symlink("/dev/zero", path); break;
        case Kind::socket: {
            socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            // The address holds the path in a fixed array. The strict comparison leaves room for
            // the closing null and must come before the strcpy.
            ASSERT_LT(path.size(), sizeof a.sun_path);
            std::strcpy(a.sun_path, path.c_str());
            // bind is what creates the file at path. There is no listen, so nobody can connect to
            // it.
            ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            break;
        }
        // Opening the stream already creates the file with length zero, and the flush writes
        // nothing.
        case Kind::empty: std::ofstream(path, std::ios::binary).flush(); break;
        // Binary mode matters because the documents carry their own \r\n. The three bytes in front
        // are the UTF-8 byte-order mark, and the expected results show that the text behind them
        // must still take effect.
        case Kind::bom: std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF" << good; break;
        case Kind::random: std::ofstream(path, std::ios::binary) << random_bytes(); break;
        }
    }
};

// Looks the name up by the enumerator's number, from fifo = 0 to random = 6. A new Kind needs its
// name at the same position, or the traces name the wrong item.
const char* kind_name(Kind k) {
    static const char* n[] = {"fifo", "folder", "/dev/zero", "socket", "empty", "byte-order mark", "random"};
    return n[static_cast<int>(k)];
}
const char* role_name(Role r) {
    static const char* n[] = {"document", "abstraction", "options file", "settings file"};
    return n[static_cast<int>(r)];
}

// Covers 4 roles with 7 kinds each, 28 runs. A bad command-line document ends the run with status
// 1. A bad abstraction, options file or settings file costs at most one message, after which the
// document still prints "ran: bang" and the status is 0.
TEST(Program, SpecialFilesNeverBlockAndEachGetsOneClearMessage) {
    const std::string not_regular = "(not a regular file)";
    struct Case {
        Role role;
        Kind kind;
        std::string out; // {settings} stands for the settings file's path
        int status;
    } cases[] = {
        // The command-line document.
        {Role::document, Kind::fifo, err("thing.pat: can't load, error -36 " + not_regular), 1},
        {Role::document, Kind::folder, err("thing.pat: can't load, error -43 (a folder, not a file)"), 1},
        {Role::document, Kind::dev_zero, err("thing.pat: can't load, error -36 " + not_regular), 1},
        {Role::document, Kind::socket, err("thing.pat: can't load, error -36 " + not_regular), 1},
        {Role::document, Kind::empty, err("thing.pat: not a patch document"), 1},
        {Role::document, Kind::bom, "thing: bang\n", 0},
        {Role::document, Kind::random, err("thing.pat: not a patch document"), 1},
        // An abstraction beside the document (which itself runs).
        {Role::abstraction, Kind::fifo, err("thing.pat: can't load, error -36 " + not_regular) + "ran: bang\n", 0},
        {Role::abstraction, Kind::folder, err("thing: No such object") + "ran: bang\n", 0},
        {Role::abstraction, Kind::dev_zero, err("thing: No such object") + "ran: bang\n", 0},
        {Role::abstraction, Kind::socket, err("thing.pat: can't load, error -36 " + not_regular) + "ran: bang\n", 0},
        {Role::abstraction, Kind::empty, err("thing.pat: not a patch document") + "ran: bang\n", 0},
        {Role::abstraction, Kind::bom, "thing: bang\nran: bang\n", 0},
        {Role::abstraction, Kind::random, err("thing.pat: not a patch document") + "ran: bang\n", 0},
        // The options file "kivoptions.txt".
        {Role::options, Kind::fifo, err("kivoptions.txt: can't load, error -36 " + not_regular) + "ran: bang\n", 0},
        {Role::options, Kind::folder, err("kivoptions.txt: can't load, error -43 (a folder, not a file)") + "ran: bang\n", 0},
        {Role::options, Kind::dev_zero, err("kivoptions.txt: can't load, error -36 " + not_regular) + "ran: bang\n", 0},
        {Role::options, Kind::socket, err("kivoptions.txt: can't load, error -36 " + not_regular) + "ran: bang\n", 0},
        {Role::options, Kind::empty, "ran: bang\n", 0},
        {Role::options, Kind::bom, "thing value 0 (0)\nran: bang\n", 0},
        {Role::options, Kind::random, err("kivoptions.txt: not a patch document") + "ran: bang\n", 0},
        // The settings file "settings.txt".
        {Role::settings, Kind::fifo, err("settings.txt: can't read {settings} " + not_regular) + "ran: bang\n", 0},
        {Role::settings, Kind::folder, err("settings.txt: can't read {settings} (a folder, not a file)") + "ran: bang\n", 0},
        {Role::settings, Kind::dev_zero, err("settings.txt: can't read {settings} " + not_regular) + "ran: bang\n", 0},
        {Role::settings, Kind::socket, err("settings.txt: can't read {settings} " + not_regular) + "ran: bang\n", 0},
        {Role::settings, Kind::empty, "ran: bang\n", 0},
        {Role::settings, Kind::bom, "ran: bang\n", 0},
        {Role::settings, Kind::random, "ran: bang\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kind_name(c.kind)) + " as the " + role_name(c.role));
        TempFolder t;
        // The settings role gets no ordinary settings file, because the special item goes to that
        // very path.
        make_home(t, c.role != Role::settings);
        std::string settings = t / "home/config/kiv/settings.txt";
        // Declared after t and therefore destroyed before it, so the socket is closed before the
        // temporary folder object goes.
        Special sp;
        Invocation r;
        r.home = t / "home";
        r.folder = t / "docs";
        r.limit_s = 10;
        switch (c.role) {
        case Role::document:
            sp.make(c.kind, t / "docs/thing.pat", printing_patch("thing"));
            r.args = {"--nogui", "--batch", "thing.pat"};
            break;
        case Role::abstraction:
            // Boxes are numbered from the last one backwards: print is 0, loadbang is 1 and thing
            // is 2. So "connect 1 0 0 0" joins loadbang to print, and "ran: bang" appears whatever
            // became of the thing box.
            t.write("docs/uses.pat", "kiv v2;\r\n#N vpatcher 20 74 620 474;\r\n"
                                     "#P newex 10 10 50 196617 thing;\r\n"
                                     "#P newex 10 40 50 196617 loadbang;\r\n"
                                     "#P newex 10 70 50 196617 print ran;\r\n"
                                     "#P connect 1 0 0 0;\r\n#P pop;\r\n");
            sp.make(c.kind, t / "docs/thing.pat", printing_patch("thing"));
            r.args = {"--nogui", "--batch", "uses.pat"};
            break;
        case Role::options:
            t.write("docs/good.pat", printing_patch("ran"));
            // Nothing is bound to thing, so the message prints "thing value 0 (0)". That line in
            // the byte-order mark case proves that the file was evaluated and not just skipped.
            sp.make(c.kind, t / "home/config/kiv/Preferences/kivoptions.txt", "kiv printsymvalue thing;\r\n");
            r.args = {"--nogui", "--batch", "good.pat"};
            break;
        case Role::settings:
            t.write("docs/good.pat", printing_patch("ran"));
            sp.make(c.kind, settings, "CommonFiles " + (t / "home/common") + "\n");
            r.args = {"--nogui", "--batch", "good.pat"};
            break;
        }
        Result res = run_program(r);
        std::string want = c.out;
        // The path is known only once this run's folder exists, so the table carries a marker of
        // 10 characters. Only the first one is replaced, and no expected text has more than one.
        if (size_t at = want.find("{settings}"); at != std::string::npos) want.replace(at, 10, settings);
        EXPECT_FALSE(res.hung);
        EXPECT_EQ(res.out, want);
        EXPECT_EQ(res.status, c.status);
    }
}

// ---------------------------------------------------------------------------
// Signals

TEST(Program, ASignalEndsTheProgramAtOnceWhateverTheEventInterval) {
    TempFolder t;
    make_home(t);
    // The document prints first and then asks for a very long event interval, so a program that
    // noticed signals only at its next interval would miss the limit of two seconds below.
    t.write("slow.pat", printing_patch("started") + "kiv seteventinterval 600000;\r\n");
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Invocation r;
        r.home = t / "home";
        r.folder = t.path;
        r.args = {"--nogui", "slow.pat"};
        r.signal = sig;
        // Ties the signal to the document's own output, so that it reaches a program that has
        // finished starting up.
        r.signal_when = "started: bang";
        Result res = run_program(r);
        EXPECT_FALSE(res.hung);
        EXPECT_EQ(res.out, "started: bang\n");
        // Follows the shell's convention for death by a signal: SIGTERM is 15 and gives 143,
        // SIGINT is 2 and gives 130.
        EXPECT_EQ(res.status, 128 + sig);
        EXPECT_LT(res.signal_to_exit_s, 2.0);
    }
}

TEST(Program, ASignalEndsABatchRunThatWouldNeverEnd) {
    TempFolder t;
    make_home(t);
    // loadbang (box 1) starts the metro (box 0), which keeps scheduling its next tick. A batch run
    // ends when nothing is left to do, so this one would go on for ever.
    t.write("forever.pat", "kiv v2;\r\n#N vpatcher 20 74 620 474;\r\n"
                           "#P newex 10 10 50 196617 loadbang;\r\n"
                           "#P newex 10 40 50 196617 metro 1000;\r\n"
                           "#P connect 1 0 0 0;\r\n#P pop;\r\n");
    Invocation r;
    r.home = t / "home";
    r.folder = t.path;
    r.args = {"--nogui", "--batch", "forever.pat"};
    r.signal = SIGTERM;
    Result res = run_program(r);
    EXPECT_FALSE(res.hung);
    EXPECT_EQ(res.status, 128 + SIGTERM);
}

// ---------------------------------------------------------------------------
// Exit statuses

TEST(Program, ExitStatusesTellScriptsWhatHappened) {
    TempFolder t;
    make_home(t);
    t.write("quits.pat", printing_patch("ran") + "kiv quit;\r\n");
    t.write("ends.pat", printing_patch("ran"));
    t.write("notes.txt", "just some notes\n");
    // Counted from the last box, loadbang is 2 and the two "t b" boxes are 1 and 0. The
    // connections are 2 to 1, 1 to 0 and 0 to 1, so one bang circles between the two boxes without
    // end until the scheduler halts.
    t.write("overflow.pat", "kiv v2;\r\n#N vpatcher 20 74 620 474;\r\n"
                            "#P newex 10 10 50 196617 loadbang;\r\n"
                            "#P newex 10 40 50 196617 t b;\r\n"
                            "#P newex 10 70 50 196617 t b;\r\n"
                            "#P connect 2 0 1 0;\r\n#P connect 1 0 0 0;\r\n#P connect 0 0 1 0;\r\n"
                            "#P pop;\r\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Takes its type from the field itself, so the table follows if the type of
        // Invocation::out changes.
        decltype(Invocation::out) out;
        int status;
    } cases[] = {
        {"kiv quit", {"--nogui", "--batch", "quits.pat"}, Invocation::capture, 0},
        {"nothing left to do", {"--nogui", "--batch", "ends.pat"}, Invocation::capture, 0},
        {"a missing document", {"--nogui", "--batch", "missing.pat"}, Invocation::capture, 1},
        {"a file that is not a patch", {"--nogui", "--batch", "notes.txt"}, Invocation::capture, 1},
        {"a halted scheduler", {"--nogui", "--batch", "overflow.pat"}, Invocation::capture, 1},
        {"output to a full disk", {"--nogui", "--batch", "ends.pat"}, Invocation::dev_full, 1},
        {"a closed standard output", {"--nogui", "--batch", "ends.pat"}, Invocation::closed, 1},
        {"real time, a missing document", {"--nogui", "missing.pat"}, Invocation::capture, 1},
        {"real time, kiv quit", {"--nogui", "quits.pat"}, Invocation::capture, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Invocation r;
        r.home = t / "home";
        r.folder = t.path;
        r.args = c.args;
        // ends.pat gives 0 when its output is captured, but 1 when it goes to a full device or a
        // closed descriptor. The lost output alone makes the run a failure.
        r.out = c.out;
        r.limit_s = 10;
        Result res = run_program(r);
        EXPECT_FALSE(res.hung);
        EXPECT_EQ(res.status, c.status);
    }
}

// ---------------------------------------------------------------------------
// The command line

TEST(Program, TheCommandLineAUserTypes) {
    TempFolder t;
    make_home(t);
    t.write("ends.pat", printing_patch("ran"));
    // A document whose name looks like an option. It can be opened only after "--", as the last
    // case does; in front of that the same word is read as the option.
    t.write("--batch", printing_patch("dashes"));
    const std::string usage = "usage: kivrt [--nogui] [--batch] [--version] [--help] [--] [document]\n";
    struct Case {
        std::vector<std::string> args;
        std::string out_starts; // standard output and error, as they start
        int status;
    } cases[] = {
        {{"-h"}, usage, 0},
        {{"--help"}, usage, 0},
        {{"--version"}, "KivRT ", 0},
        {{"--nogui", "--batch", "ends.pat"}, "ran: bang\n", 0},
        {{"--nogui", "ends.pat", "--batch"}, "kivrt: option --batch after the document; options come first\n" + usage, 2},
        {{"ends.pat", "-h"}, "kivrt: option -h after the document; options come first\n" + usage, 2},
        {{"--bogus", "ends.pat"}, "kivrt: unknown option --bogus\n" + usage, 2},
        {{"-x", "ends.pat"}, "kivrt: unknown option -x\n" + usage, 2},
        {{"--nogui", "--batch", "--", "--batch"}, "dashes: bang\n", 0},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE("kivrt" + line);
        Invocation r;
        r.home = t / "home";
        r.folder = t.path;
        r.args = c.args;
        // Refused command lines are compared together with their usage text, so both streams are
        // needed. These cases end with 2, which keeps a mistyped command apart from a document
        // that failed with 1.
        r.with_stderr = true;
        r.limit_s = 10;
        Result res = run_program(r);
        EXPECT_FALSE(res.hung);
        // Compares the beginning only, so the text after "KivRT " is left open. Output shorter
        // than expected still fails, because substr then returns just what there is.
        EXPECT_EQ(res.out.substr(0, c.out_starts.size()), c.out_starts);
        EXPECT_EQ(res.status, c.status);
    }
}

} // namespace
