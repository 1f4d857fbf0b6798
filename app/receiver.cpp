// The application receiver: the object bound to "kiv".
//
// Every application-wide setting, query and action is a message to it:
// from message boxes (; kiv ...), from documents, from the options files,
// from plug-ins. Queries reply to the object bound to a symbol they name.
// Actions that must happen on the main thread (quit, preempt) are queued
// with defer_low. The receiver runs on whichever thread sends to it; its
// settings are plain process-wide values.
#include "app/app_int.h"
#include "files/files.h"
#include "midi/midi.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"
#include "ui/ui.h"

#include "kiv/path.h"

#include "kiv/qelem.h"

#include <cmath>
#include <ctime>

namespace kiv::app {
namespace {

// The instance carries nothing but its object header. What the handlers change lives in
// settings(), in the globals below or behind the other modules' setters, so most of them ignore
// their R* argument. The ones that use it need a target to defer on (preempt, quit) or to send to
// again (system, runtime).
struct Receiver {
    t_object ob;
};

// Null until receiver_init has run, then the single instance. The init function also tests it to
// keep a second call from doing anything.
Receiver* g_receiver = nullptr;

// The objectfile list (class name -> file name), oldest first; the
// registry's objectfile hook reads it.
struct ObjectFile {
    // Compared by pointer in the objectfile hook, which works because equal names share one
    // symbol.
    t_symbol* cls;
    t_symbol* file;
};
// Entries are appended without a check for duplicates, and the lookup takes the first match, so
// the earliest file given for a class stays in force.
std::vector<ObjectFile> g_objectfiles;

// The font maps, appended to by fontmap and its three kin. Documents do not
// consult them yet: reading and writing box fonts has no mapping step.
struct FontMapEntry {
    t_symbol* from;
    t_symbol* to;
    // True for entries made by genericfontmap and genericsavefontmap, which share a list with the
    // plain kind and are told apart only by this flag.
    bool generic;
};
// fontmap and genericfontmap append to the first list, savefontmap and genericsavefontmap to the
// second.
std::vector<FontMapEntry> g_load_map, g_save_map;

// Reply to the object bound to n: `int`, `float` or `list` of longs.
void reply_int(t_symbol* n, long v) {
    // The reply is dropped without a message when nothing live is bound to n or when that object
    // has no int method. A query therefore cannot tell its sender that it failed.
    t_object* to = bound_object(n);
    if (!is_live(to) || !find_method(to, sym::int_)) return;
    t_atom a = atom_long(v);
    typedmess(to, sym::int_, 1, &a);
}
void reply_float(t_symbol* n, double v) {
    t_object* to = bound_object(n);
    // The test is for a float method in particular: an object that understands only int gets no
    // reply from a float query.
    if (!is_live(to) || !find_method(to, sym::float_)) return;
    t_atom a = atom_float(v);
    typedmess(to, sym::float_, 1, &a);
}
void reply_list(t_symbol* n, std::initializer_list<long> values) {
    t_object* to = bound_object(n);
    if (!is_live(to) || !find_method(to, sym::list)) return;
    // Eight values is the most that one reply can carry. getboxcolor, the caller here, sends
    // three.
    t_atom a[8];
    long k = 0;
    for (long v : values) a[k++] = atom_long(v);
    typedmess(to, sym::list, k, a);
}

using R = Receiver;

void* r_debug(R*, long on) {
    g_debug = on != 0;
    post(on ? "turning on debugging" : "turning off debugging");
    return nullptr;
}
void* r_set(R*, double t) {
    sched::set_system_time(t);
    return nullptr;
}
void* r_interval(R*, double ms) {
    sched::set_interval(ms);
    return nullptr;
}
void* r_sendinterval(R*, t_symbol* n) {
    // The value reported is the timer period, the one that setoption's timerincrement writes, and
    // not a value read back from the interval message.
    reply_float(n, sched::timer_period());
    return nullptr;
}

// The overdrive toggle, on the main thread.
void toggle_overdrive() {
    // The setting is flipped first and then read again, so the test on the next line sees the new
    // state. Turning overdrive off leaves the lockout flag as it was.
    sched::set_overdrive_setting(!sched::overdrive_setting());
    if (sched::overdrive_setting()) lockout_set(0); // turning overdrive on clears the lockout flag
}
// Runs from the low-priority queue, whose callbacks take a short argc where the message handlers
// take a long.
void deferred_preempt(R*, t_symbol*, short argc, t_atom* argv) {
    bool want = argc > 0 && argv[0].value.i != 0;
    // The wanted state is compared with the setting at the time the queued call runs, not when it
    // was sent. Two "preempt 1" messages in a row thus toggle once: the second finds the setting
    // already on.
    if (sched::overdrive_setting() != want) toggle_overdrive();
}
void* r_preempt(R* x, long on) {
    t_atom a = atom_long(on);
    // The change waits in the queue, so a checkpreempt sent straight after preempt can still
    // report the old setting.
    defer_low(x, as_method(deferred_preempt), nullptr, 1, &a);
    return nullptr;
}
void* r_checkpreempt(R*, t_symbol* n) {
    reply_int(n, sched::overdrive_setting() ? 1 : 0);
    return nullptr;
}
void* r_setsleep(R*, long t) {
    sched::set_sleep_ticks(t);
    return nullptr;
}
void* r_getsleep(R*, t_symbol* n) {
    reply_int(n, sched::sleep_ticks());
    return nullptr;
}
void* r_seteventinterval(R*, long ms) {
    sched::set_event_interval(ms);
    return nullptr;
}
void* r_geteventinterval(R*, t_symbol* n) {
    reply_int(n, sched::event_interval());
    return nullptr;
}
void* r_setslop(R*, double s) {
    sched::set_slop(s);
    return nullptr;
}
void* r_getslop(R*, t_symbol* n) {
    reply_float(n, sched::slop());
    return nullptr;
}
void* r_setpollthrottle(R*, long n) {
    sched::set_poll_throttle(n);
    return nullptr;
}
void* r_getpollthrottle(R*, t_symbol* n) {
    reply_int(n, sched::poll_throttle());
    return nullptr;
}
void* r_setqueuethrottle(R*, long n) {
    sched::set_queue_throttle(n);
    return nullptr;
}
void* r_getqueuethrottle(R*, t_symbol* n) {
    reply_int(n, sched::queue_throttle());
    return nullptr;
}
void* r_takedump(R*) {
    sched::takedump();
    return nullptr;
}
void deferred_quit(R*, t_symbol*, short, t_atom*) { quit_request(); }
void* r_quit(R* x) {
    // The handler returns before quit_request is called, so the sender's remaining work can go on
    // after this message.
    defer_low(x, as_method(deferred_quit), nullptr, 0, nullptr);
    return nullptr;
}
void* r_hidemenubar(R*) {
    settings().menu_bar_hidden = true;
    return nullptr;
}
void* r_showmenubar(R*) {
    settings().menu_bar_hidden = false;
    return nullptr;
}
void* r_kivinwmenu(R*, long n) {
    // The message says whether the item is in the menu while the setting says whether it is
    // hidden, hence the inversion: "kivinwmenu 0" hides it.
    settings().console_item_hidden = n == 0;
    return nullptr;
}
void* r_setkivwindowsize(R*, long t, long l, long b, long r) {
    // Only the stored rectangle changes here; no window is moved. The four values keep the order
    // of the message and are narrowed to short, so coordinates have to fit in -32768 to 32767.
    short* rect = settings().console_rect;
    rect[0] = static_cast<short>(t);
    rect[1] = static_cast<short>(l);
    rect[2] = static_cast<short>(b);
    rect[3] = static_cast<short>(r);
    return nullptr;
}
void* r_objectfile(R*, t_symbol* cls, t_symbol* file) {
    g_objectfiles.push_back({cls, file});
    return nullptr;
}
void* r_midi(R*, t_symbol*, long argc, t_atom* argv) {
    // The symbol is looked up once, but its binding is read on every call, so an object bound to
    // it later is still found.
    static t_symbol* sm = gensym("#SM");
    auto* to = static_cast<t_object*>(sm->thing);
    // An empty message, one that does not start with a symbol, or one sent while nothing live is
    // bound is dropped silently.
    if (argc < 1 || argv[0].kind != A_SYMBOL || !is_live(to)) return nullptr;
    // The first atom becomes the message name and the rest its arguments: "midi foo 1 2" sends
    // "foo 1 2".
    typedmess(to, argv[0].value.sym, argc - 1, argv + 1);
    return nullptr;
}

void* r_midilist(R*) {
    midi::list_ports();
    return nullptr;
}

// Reads a number from an atom of either numeric kind. Floats are cut toward zero, so 2.9 gives 2
// and -2.9 gives -2; any other kind, such as a symbol, gives 0, which the on/off options take as
// off.
long value_long(const t_atom& a) {
    if (a.kind == A_LONG) return a.value.i;
    if (a.kind == A_FLOAT) return static_cast<long>(a.value.f);
    return 0;
}

// Expects an option name followed by at least one value. Names that match no branch are ignored
// without a message, so a misspelt option in an options file goes unnoticed.
void* r_setoption(R*, t_symbol*, long argc, t_atom* argv) {
    if (argc < 2 || argv[0].kind != A_SYMBOL) return nullptr;
    t_symbol* k = argv[0].value.sym;
    long v = value_long(argv[1]);
    Settings& s = settings();
    // The option names are interned on the first call that gets this far, which lets the chain
    // below compare pointers instead of text.
    static t_symbol *deffont = gensym("deffont"), *allwindowsactive = gensym("allwindowsactive"),
                    *kivwindowvisible = gensym("kivwindowvisible"), *extendedpreview = gensym("extendedpreview"),
                    *timerincrement = gensym("timerincrement"), *drawmenubar = gensym("drawmenubar"),
                    *cantclose = gensym("cantclosetoplevelpatchers"), *nomidisetup = gensym("nomidisetup"),
                    *usesearchpath = gensym("usesearchpath"), *noloadbangdisable = gensym("noloadbangdisable"),
                    *searchformissing = gensym("searchformissingfiles");
    if (k == deffont) {
        // deffont needs a size as well as a font, so a message with the number alone changes
        // nothing.
        if (argc < 3) return nullptr;
        long font = v;
        // An optional fourth atom names the font and wins over the number if font_number knows it.
        // With "deffont 3 12 Times", a result of 5 stores font 5 at size 12, while a negative
        // result keeps font 3.
        if (argc > 3 && argv[3].kind == A_SYMBOL) {
            long named = patcher::font_number(argv[3].value.sym);
            if (named >= 0) font = named;
        }
        s.default_font = font;
        s.default_size = value_long(argv[2]);
    } else if (k == sym::overdrive) {
        // This writes the setting at once on the sending thread. It does not pass through
        // toggle_overdrive, so the lockout flag is not touched.
        sched::set_overdrive_setting(v != 0);
    } else if (k == allwindowsactive) {
        s.all_windows_active = v != 0;
    } else if (k == kivwindowvisible) {
        s.console_visible = v != 0;
    } else if (k == extendedpreview) {
    } else if (k == timerincrement) {
        // The float is read directly because v has already lost its fraction: 2.5 would arrive as
        // 2. Anything below 1 ms is raised to 1 before it reaches the scheduler.
        double ms = argv[1].kind == A_FLOAT ? argv[1].value.f : static_cast<double>(v);
        sched::set_timer_period(ms < 1.0 ? 1.0 : ms);
    } else if (k == drawmenubar) {
        s.draw_menu_bar = v != 0;
    } else if (k == cantclose) {
        s.cant_close_toplevel = v != 0;
    } else if (k == nomidisetup) {
        s.no_midi_setup = v != 0;
    } else if (k == usesearchpath) {
        s.use_search_path = v != 0;
        // The wider search is switched on only in a standalone program, and sending 0 later
        // changes the setting alone. The standalone flag must already be set when this option
        // arrives.
        if (s.standalone && v) files::use_full_search_path();
    } else if (k == noloadbangdisable) {
        s.no_loadbang_disable = v != 0;
        // The objects module reads its own copy of this flag, so both have to be written together.
        objects::g_noloadbangdisable = v != 0;
    } else if (k == searchformissing) {
        // Outside a standalone program this option has no effect. Inside one, the setting holds
        // the opposite sense of the message, while the files module gets the sense as sent.
        if (s.standalone) {
            s.no_missing_file_search = v == 0;
            files::set_missing_file_search(v != 0);
        }
    }
    return nullptr;
}

void* r_system(R* x, t_symbol*, long argc, t_atom* argv) {
    static t_symbol* windows = gensym("windows");
    // Sends the rest of the message back to this receiver when the platform named is windows:
    // "system windows preempt 1" acts as "preempt 1". For another name the message is dropped, so
    // one options file can hold lines for several platforms.
    if (argc >= 2 && argv[0].kind == A_SYMBOL && argv[0].value.sym == windows && argv[1].kind == A_SYMBOL)
        typedmess(&x->ob, argv[1].value.sym, argc - 2, argv + 2);
    return nullptr;
}
void* r_getsystem(R*, t_symbol* n) {
    static t_symbol* windows = gensym("windows");
    t_object* to = bound_object(n);
    // The answer is the message name itself, "windows" with no arguments, rather than a symbol
    // passed as an argument. Unlike the numeric replies, it is sent without first looking for a
    // method.
    if (is_live(to)) typedmess(to, windows, 0, nullptr);
    return nullptr;
}
void* r_runtime(R* x, t_symbol*, long argc, t_atom* argv) {
    // The leading number is a condition: "runtime 1 hidemenubar" runs hidemenubar here, and
    // "runtime 0 hidemenubar" does nothing.
    if (argc >= 2 && argv[0].kind == A_LONG && argv[0].value.i != 0 && argv[1].kind == A_SYMBOL)
        typedmess(&x->ob, argv[1].value.sym, argc - 2, argv + 2);
    return nullptr;
}
void* r_getruntime(R*, t_symbol* n) {
    // The constant agrees with the runtime message, which acts on nonzero values.
    reply_int(n, 1);
    return nullptr;
}
void* r_fontmap(R*, t_symbol* a, t_symbol* b) {
    g_load_map.push_back({a, b, false});
    return nullptr;
}
void* r_genericfontmap(R*, t_symbol* a, t_symbol* b) {
    g_load_map.push_back({a, b, true});
    return nullptr;
}
void* r_savefontmap(R*, t_symbol* a, t_symbol* b) {
    g_save_map.push_back({a, b, false});
    return nullptr;
}
void* r_genericsavefontmap(R*, t_symbol* a, t_symbol* b) {
    g_save_map.push_back({a, b, true});
    return nullptr;
}
void* r_setcontext(R*, long n) {
    set_context_number(n);
    return nullptr;
}
void* r_usecontext(R*, long n) {
    set_context_switch(n != 0);
    return nullptr;
}
void* r_size(R*) {
    post("%ld symbols in memory", symbol_census());
    return nullptr;
}
void* r_counter(R*) {
    PoolCounts c = pool_counts();
    post("s_util_heap_max_mem: gb %ld, fb %ld", c.small_got, c.small_freed);
    post("s_util_heap_max_16mem: gb %ld, fb %ld", c.large_got, c.large_freed);
    return nullptr;
}
void* r_reset(R*) {
    reset_pool_counts();
    return nullptr;
}
void* r_printsymvalue(R*, t_symbol* s) {
    // Prints the binding as an address, in hex and in signed decimal, without following it. A
    // symbol bound to nothing shows as 0 (0).
    post("%s value %lx (%ld)", s->name, (unsigned long)(uintptr_t)s->thing, (long)(intptr_t)s->thing);
    return nullptr;
}

// Days from 1904-01-01 (the toolbox's date origin) to the given date.
long days_since_origin(long month, long day, long year) {
    // Days from the civil epoch 0000-03-01, for the proleptic Gregorian calendar.
    auto days_from_civil = [](long y, long m, long d) {
        // The year is counted from March, so January and February belong to the year before and a
        // leap day falls at its very end, where it shifts no later month.
        y -= m <= 2;
        // Division in C++ rounds toward zero; taking 399 off a negative year first makes it round
        // down, which keeps yoe within 0 to 399.
        long era = (y >= 0 ? y : y - 399) / 400;
        long yoe = y - era * 400;
        // Days since March 1, with month lengths folded into the 153/5 ratio. March 1 gives (0 +
        // 2) / 5 + 0 = 0, and January 1 gives (153 * 10 + 2) / 5 + 0 = 306.
        long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        // A 400-year cycle has 146097 days.
        return era * 146097 + doe;
    };
    // The epoch cancels out in the subtraction. For March 1, 1904 the two day counts within the
    // cycle are 111033 and 110973, so the result is 60: 31 days of January and 29 of February.
    return days_from_civil(year, month, day) - days_from_civil(1904, 1, 1);
}
void* r_goto(R*, long month, long day, long year) {
    // Posts the day count as seconds in hex, cut to 32 bits: "goto 1 2 1904" is one day, 86400
    // seconds, and posts 15180. The range covers about 136 years from the origin; later dates wrap
    // round to small values, and dates before the origin come out large.
    post("%lx", (unsigned long)(days_since_origin(month, day, year) * 86400L) & 0xffffffffUL);
    return nullptr;
}
void* r_notypeinfo(R*, long n) {
    settings().untyped_files = n != 0;
    // The files module is told as well as the setting, so the two must be changed together.
    files::set_untyped_files(n != 0);
    return nullptr;
}
void* r_paths(R*) {
    files::post_paths();
    return nullptr;
}
void* r_externs(R*) {
    // Plug-in classes are listed once the plug-in loader exists; none are
    // installed before it.
    post("Installed external objects:");
    return nullptr;
}
void* r_setsearchpath(R*, long index, t_symbol* path) {
    files::setsearchpath(index, path);
    return nullptr;
}
void* r_sethelppath(R*, t_symbol* path) {
    files::sethelppath(path);
    return nullptr;
}
void* r_setactionpath(R*, t_symbol* path) {
    files::setactionpath(path);
    return nullptr;
}
void* r_sendapppath(R*, t_symbol* n) {
    t_object* to = bound_object(n);
    std::string folder;
    if (!is_live(to) || files::folder_path(path_getapppath(), folder) != 0) return nullptr;
    // The folder's path becomes the message name, sent with no arguments, so the object asking
    // receives it as a selector. If the folder can't be resolved nothing is sent.
    typedmess(to, gensym(folder.c_str()), 0, nullptr);
    return nullptr;
}
// The unnamed long is there to match the second argument kind in the method table; its value is
// not used.
void* r_pathtest(R*, t_symbol* s, long) {
    t_path path = 0;
    char name[512] = "";
    short rc = path_frompathname(s->name, &path, name);
    post("result is %d", rc);
    // The name is posted only when the lookup succeeds. The vol figure is a constant 0 and does
    // not reflect the path that was found.
    if (rc == 0) post("filename is %s and vol is %d", name, 0);
    return nullptr;
}
void* r_fileformat(R*, t_symbol* type, t_symbol* ext, long secondary) {
    files::fileformat(type, ext, secondary);
    return nullptr;
}
void* r_definesniffer(R*, t_symbol*, long argc, t_atom* argv) {
    files::definesniffer(argc, argv);
    return nullptr;
}
void* r_boxcolor(R*, long index, long red, long green, long blue, long save) {
    ui::boxcolor_set(index, red, green, blue, save);
    return nullptr;
}
void* r_getboxcolor(R*, long index, t_symbol* n) {
    long r = 0, g = 0, b = 0;
    // If boxcolor_get reports failure for the index, no reply goes out, rather than a list of
    // zeros.
    if (ui::boxcolor_get(index, &r, &g, &b)) reply_list(n, {r, g, b});
    return nullptr;
}

// Messages accepted without effect, with the arguments their kinds give.
template <class... A> void* r_ignore(R*, A...) {
    // An instantiation has to name the parameter types that its table entry's kinds deliver, as
    // r_ignore<long, long> does for two A_LONG arguments.
    return nullptr;
}

t_method_entry* g_receiver_class = nullptr;

} // namespace

Settings& settings() {
    // Built on the first call, so code in other files can use the settings before the receiver
    // exists. Construction is thread-safe by the language rules, but later reads and writes of the
    // fields take no lock.
    static Settings s;
    return s;
}

// Returns null until receiver_init has run, so early callers must test the result.
t_object* receiver() { return g_receiver ? &g_receiver->ob : nullptr; }

void receiver_init() {
    if (g_receiver) return;
    // Each kinds list mirrors the handler's parameters after R*, and the two must be changed
    // together. A_UNTYPED goes with handlers taking a symbol, a count and the raw atoms, which
    // check their arguments themselves.
    g_receiver_class = class_define({
        .name = "kiv",
        .size = sizeof(Receiver),
        .methods = {{"debug", as_method(r_debug), {A_DEFAULT_LONG}},
                    {"set", as_method(r_set), {A_FLOAT}},
                    {"interval", as_method(r_interval), {A_FLOAT}},
                    {"sendinterval", as_method(r_sendinterval), {A_SYMBOL}},
                    {"preempt", as_method(r_preempt), {A_LONG}},
                    {"checkpreempt", as_method(r_checkpreempt), {A_SYMBOL}},
                    {"setsleep", as_method(r_setsleep), {A_LONG}},
                    {"getsleep", as_method(r_getsleep), {A_SYMBOL}},
                    {"seteventinterval", as_method(r_seteventinterval), {A_LONG}},
                    {"geteventinterval", as_method(r_geteventinterval), {A_SYMBOL}},
                    {"setslop", as_method(r_setslop), {A_FLOAT}},
                    {"getslop", as_method(r_getslop), {A_SYMBOL}},
                    {"setpollthrottle", as_method(r_setpollthrottle), {A_LONG}},
                    {"getpollthrottle", as_method(r_getpollthrottle), {A_SYMBOL}},
                    {"setqueuethrottle", as_method(r_setqueuethrottle), {A_LONG}},
                    {"getqueuethrottle", as_method(r_getqueuethrottle), {A_SYMBOL}},
                    {"takedump", as_method(r_takedump)},
                    {"quit", as_method(r_quit)},
                    {"clean", as_method(r_ignore<>)},
                    {"refresh", as_method(r_ignore<>)},
                    {"hidemenubar", as_method(r_hidemenubar)},
                    {"showmenubar", as_method(r_showmenubar)},
                    {"kivinwmenu", as_method(r_kivinwmenu), {A_LONG}},
                    {"setkivwindowsize",
                     as_method(r_setkivwindowsize),
                     {A_LONG, A_LONG, A_LONG, A_LONG}},
                    {"showglobal", as_method(r_ignore<>)},
                    {"hideglobal", as_method(r_ignore<>)},
                    {"paths", as_method(r_paths)},
                    {"externs", as_method(r_externs)},
                    {"setsearchpath", as_method(r_setsearchpath), {A_LONG, A_DEFAULT_SYMBOL}},
                    {"sethelppath", as_method(r_sethelppath), {A_DEFAULT_SYMBOL}},
                    {"setactionpath", as_method(r_setactionpath), {A_DEFAULT_SYMBOL}},
                    {"sendapppath", as_method(r_sendapppath), {A_SYMBOL}},
                    {"pathtest", as_method(r_pathtest), {A_DEFAULT_SYMBOL, A_DEFAULT_LONG}},
                    {"fileformat", as_method(r_fileformat), {A_SYMBOL, A_SYMBOL, A_DEFAULT_LONG}},
                    {"definesniffer", as_method(r_definesniffer), {A_UNTYPED}},
                    {"objectfile", as_method(r_objectfile), {A_SYMBOL, A_SYMBOL}},
                    {"midi", as_method(r_midi), {A_UNTYPED}},
                    {"midilist", as_method(r_midilist)},
                    {"setoption", as_method(r_setoption), {A_UNTYPED}},
                    {"system", as_method(r_system), {A_UNTYPED}},
                    {"getsystem", as_method(r_getsystem), {A_SYMBOL}},
                    {"runtime", as_method(r_runtime), {A_UNTYPED}},
                    {"getruntime", as_method(r_getruntime), {A_SYMBOL}},
                    {"boxcolor", as_method(r_boxcolor), {A_LONG, A_LONG, A_LONG, A_LONG, A_LONG}},
                    {"getboxcolor", as_method(r_getboxcolor), {A_LONG, A_SYMBOL}},
                    {"fontmap", as_method(r_fontmap), {A_SYMBOL, A_SYMBOL}},
                    {"genericfontmap", as_method(r_genericfontmap), {A_SYMBOL, A_SYMBOL}},
                    {"savefontmap", as_method(r_savefontmap), {A_SYMBOL, A_SYMBOL}},
                    {"genericsavefontmap", as_method(r_genericsavefontmap), {A_SYMBOL, A_SYMBOL}},
                    {"setcontext", as_method(r_setcontext), {A_LONG}},
                    {"usecontext", as_method(r_usecontext), {A_LONG}},
                    {"size", as_method(r_size)},
                    {"counter", as_method(r_counter)},
                    {"reset", as_method(r_reset)},
                    {"printsymvalue", as_method(r_printsymvalue), {A_SYMBOL}},
                    {"goto", as_method(r_goto), {A_LONG, A_LONG, A_LONG}},
                    {"pupdate", as_method(r_ignore<long, long>), {A_LONG, A_LONG}},
                    {"notypeinfo", as_method(r_notypeinfo), {A_LONG}},
                    // Accepted without effect.
                    {"v2", as_method(r_ignore<>)},
                    {"start", as_method(r_ignore<>)},
                    {"enabledspstatus", as_method(r_ignore<>)},
                    {"timerstats", as_method(r_ignore<>)},
                    {"int", as_method(r_ignore<long>), {A_LONG}},
                    {"write", as_method(r_ignore<long>), {A_LONG}},
                    {"granularity", as_method(r_ignore<long>), {A_LONG}},
                    {"bpatcher", as_method(r_ignore<long>), {A_LONG}},
                    {"modifiers", as_method(r_ignore<long>), {A_LONG}},
                    {"macsmartquotes", as_method(r_ignore<long>), {A_LONG}},
                    {"stop", as_method(r_ignore<long>), {A_DEFAULT_LONG}},
                    {"setfinderwindowsize",
                     as_method(r_ignore<long, long, long, long>),
                     {A_LONG, A_LONG, A_LONG, A_LONG}},
                    {"setcollwindowsize",
                     as_method(r_ignore<long, long, long, long>),
                     {A_LONG, A_LONG, A_LONG, A_LONG}},
                    {"oblist", as_method(r_ignore<t_symbol*, t_symbol*>), {A_SYMBOL, A_SYMBOL}}},
    });
    g_receiver = static_cast<Receiver*>(newobject(g_receiver_class));
    // From here on, messages to kiv reach the instance, which is why the class and the object are
    // made first.
    sym::kiv->thing = g_receiver;
    // Maps a class name to the file that should supply it. After "objectfile foo bar", foo gives
    // bar.
    g_hooks.objectfile_map = [](t_symbol* s) -> t_symbol* {
        for (const ObjectFile& f : g_objectfiles)
            if (f.cls == s) return f.file;
        // A class with no entry maps to its own name, so the caller can use the result without a
        // separate test for a missing entry.
        return s;
    };
}

} // namespace kiv::app
