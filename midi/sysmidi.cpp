// The sysmidi object (bound to "#SM"), the driver probe and open, the
// preference file, the port model's messages, the port listing, and the
// exported calls of MIDI objects. Main thread unless a function says
// otherwise.
#include "midi/midi_int.h"

#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"

#include <cstring>
#include <string>

namespace kiv::midi {

// The one state is built at the first call, and the message handlers, start-up, shutdown and the
// exported calls all share it through this reference.
System& sys() {
    static System s;
    return s;
}

namespace {

// The object carries nothing but its header: the handlers leave their receiver unnamed and work on
// sys(). Its other use is to own the outlets that sysmidi_receiver makes.
struct SysMidi {
    t_object ob;
};

t_method_entry* g_class = nullptr;

// Direct-call prototypes of the driver's methods.
using Plain = void* (*)(t_mididriver*);
using IntPtr = void* (*)(t_mididriver*, long*);
using TwoPtr = void* (*)(t_mididriver*, long*, long*);
using Enable = void* (*)(t_mididriver*, t_midiport*, long);
using SavePrefs = void* (*)(t_mididriver*, t_symbol*, t_binbuf*);
using PortName = void* (*)(t_mididriver*, t_symbol*, long*, short*, short*);

// These stay null until startup fills them in, so direction, make_driver and the preference lines
// of shutdown depend on startup having run.
t_symbol* s_SM = nullptr;
t_symbol* s_SM_DI = nullptr;
t_symbol* s_MD = nullptr;
t_symbol* s_innum = nullptr;
t_symbol* s_outnum = nullptr;

// Looks the method up by name at each call. Null means either that no driver is open or that the
// driver lacks the method, so callers need a single test.
method driver_method(const char* name) {
    System& s = sys();
    if (!s.driver) return nullptr;
    return zgetfn(&s.driver->d_ob, gensym(name));
}

// For driver methods that take no further arguments. One that the driver doesn't have is skipped
// silently, which makes each of them optional.
void call_plain(const char* name) {
    if (method m = driver_method(name)) reinterpret_cast<Plain>(m)(sys().driver);
}

// The port array of one direction, with the driver's present count (its
// preference lines may have changed its ports).
t_midiport* ports(bool output, long* count) {
    System& s = sys();
    if (!s.driver) {
        *count = 0;
        return nullptr;
    }
    // Must come before the counts are read. It also sets the count to 0 when the driver's array is
    // null, so a null array is never returned with a count that would let a caller index it.
    refresh_counts();
    *count = output ? s.outports : s.inports;
    return output ? s.driver->d_outports : s.driver->d_inports;
}

// The port of that name (or letter) in one direction; -1 when none.
long find_port(t_symbol* name, bool output, short* letter) {
    System& s = sys();
    *letter = 0;
    // The letter has already been set to 0, so a null name gives a defined result in both outputs.
    if (!name) return -1;
    // A single lower-case letter is turned into its number, "c" into 3. This happens before the
    // search, so the letter is reported even when no port carries it.
    if (name->name[0] >= 'a' && name->name[0] <= 'z' && name->name[1] == 0)
        *letter = static_cast<short>(name->name[0] - 'a' + 1);
    // A driver with its own `portname` replaces the table search entirely. The pointer is cached
    // by startup once the driver is open and cleared by shutdown, so s.driver is set whenever it
    // is.
    if (s.portname) {
        long index = -1;
        short abbrev = 0, found = 0;
        reinterpret_cast<PortName>(s.portname)(s.driver, name, &index, &abbrev, &found);
        // The letter worked out above stands unless the driver supplies one of its own.
        if (abbrev) *letter = abbrev;
        return found ? index : -1;
    }
    long n = 0;
    t_midiport* p = ports(output, &n);
    for (long i = 0; i < n; ++i)
        if (p[i].p_name == name) return i;
    // A second pass, so that an exact name wins over a letter: a port named "a" is found before
    // another port whose letter is a. When two ports share a letter, the lower index wins.
    if (*letter)
        for (long i = 0; i < n; ++i)
            if (p[i].p_abbrev == *letter) return i;
    return -1;
}

// Leaves *output unset when the symbol is neither `innum` nor `outnum`; callers must return on
// false, since their variable has no initial value.
bool direction(t_symbol* which, bool* output) {
    if (which == s_innum) *output = false;
    else if (which == s_outnum) *output = true;
    else return false;
    return true;
}

void schedule_repo() {
    // The setup window is what changes abbreviations and offsets while MIDI
    // objects exist; without it the broadcast has nobody to inform.
    System& s = sys();
    // repo_run is queued here, not called. s.repo is still null while startup reads the preference
    // file, so the port lines in it set letters and offsets without a broadcast for each.
    if (s.repo && s.hooks.open_setup) qelem_set(static_cast<t_qelem*>(s.repo));
    if (s.hooks.setup_changed) s.hooks.setup_changed();
}

void set_abbrev(t_midiport* p, long letter) {
    if (!p->p_name) return;
    // Values outside 1-26 are not limited to the nearest letter but stored as 0, no letter.
    // Sending 0 is thus the way to clear one.
    p->p_abbrev = static_cast<int16_t>(letter >= 1 && letter <= 26 ? letter : 0);
}

void set_offset(t_midiport* p, long offset) {
    // The upper bound leaves room for a port's sixteen channels below the limit. A refused offset
    // leaves the old one in place.
    if (offset < 0 || offset > kMaxChannels - 16) {
        error("sysmidi: bad channel offset %ld", offset);
        return;
    }
    // Rounded down to a multiple of 16: 35 becomes 32. Output objects look a port up by such a
    // block, channel 33 giving 16 * ((33 - 1) / 16) = 32, so an offset in between would never
    // match.
    p->p_offset = static_cast<int16_t>(offset - offset % 16);
}

// --- #SM messages -----------------------------------------------------------

void* sm_open(SysMidi*) {
    if (sys().hooks.open_setup) sys().hooks.open_setup();
    return nullptr;
}
// Bound to `pclose`, which is accepted without effect.
void* sm_ignore(SysMidi*) { return nullptr; }
void* sm_revert(SysMidi*) {
    post("sysmidi: revert");
    return nullptr;
}
void* sm_systemsetup(SysMidi*) {
    call_plain("setupdialog");
    return nullptr;
}

// The index counts from 0 within one direction, unlike the listing of list_ports, which counts
// from 1.
void* sm_abbrev(SysMidi*, t_symbol* which, long index, long letter) {
    bool out;
    long n = 0;
    if (!direction(which, &out)) return nullptr;
    t_midiport* p = ports(out, &n);
    // n was refreshed just above, so the test is against the driver's present ports. Without a
    // driver n is 0 and every index is turned away before p is used.
    if (index < 0 || index >= n) return nullptr;
    set_abbrev(&p[index], letter);
    schedule_repo();
    return nullptr;
}

void* sm_offset(SysMidi*, t_symbol* which, long index, long offset) {
    bool out;
    long n = 0;
    if (!direction(which, &out)) return nullptr;
    t_midiport* p = ports(out, &n);
    if (index < 0 || index >= n) return nullptr;
    // An offset out of range is reported by set_offset and changes nothing, but the broadcast
    // below is still queued.
    set_offset(&p[index], offset);
    schedule_repo();
    return nullptr;
}

// The form shutdown writes to the preference file. Going by name lets a setting find its port
// again when the driver numbers its ports differently at the next start.
void* sm_portabbrev(SysMidi*, t_symbol* which, t_symbol* name, long letter) {
    bool out;
    long n = 0;
    if (!direction(which, &out)) return nullptr;
    t_midiport* p = ports(out, &n);
    // No break at the first match: ports that share a name all get the letter, and an unknown name
    // changes none.
    for (long i = 0; i < n; ++i)
        if (p[i].p_name == name) set_abbrev(&p[i], letter);
    schedule_repo();
    return nullptr;
}

void* sm_portoffset(SysMidi*, t_symbol* which, t_symbol* name, long offset) {
    bool out;
    long n = 0;
    if (!direction(which, &out)) return nullptr;
    t_midiport* p = ports(out, &n);
    // As for letters, each port of that name is set, and set_offset checks and rounds the value
    // for each.
    for (long i = 0; i < n; ++i)
        if (p[i].p_name == name) set_offset(&p[i], offset);
    schedule_repo();
    return nullptr;
}

void enable_port(t_midiport* p, long flag) {
    // Kept because the driver is called after the record has changed: it finds the new state in
    // the port and gets the former one as its argument, and can tell a change from a repeat.
    uint8_t previous = p->p_enabled;
    p->p_enabled = flag ? 1 : 0;
    if (method m = driver_method("portenable")) reinterpret_cast<Enable>(m)(sys().driver, p, previous);
    // Only the setup window is told. Enabling alters no letter or offset, so MIDI objects have
    // nothing to resolve again and no `repo` is queued.
    if (sys().hooks.setup_changed) sys().hooks.setup_changed();
}

// The last argument picks the direction, 0 for input and anything else for output, matching the
// dir value that shutdown writes at the end of its `portenable` lines.
void* sm_portenable(SysMidi*, t_symbol* name, long flag, long output) {
    long n = 0;
    t_midiport* p = ports(output != 0, &n);
    for (long i = 0; i < n; ++i)
        if (p[i].p_name == name) enable_port(&p[i], flag);
    return nullptr;
}

// Input ports only, by index from 0; `outenable` is the counterpart for output ports. An index out
// of range is ignored.
void* sm_enable(SysMidi*, long index, long flag) {
    long n = 0;
    t_midiport* p = ports(false, &n);
    if (index >= 0 && index < n) enable_port(&p[index], flag);
    return nullptr;
}

void* sm_outenable(SysMidi*, long index, long flag) {
    long n = 0;
    t_midiport* p = ports(true, &n);
    if (index >= 0 && index < n) enable_port(&p[index], flag);
    return nullptr;
}

void* sm_autosetup(SysMidi*) {
    // Only while the setup window shows both panes: port i of each
    // direction gets the letter i + 1 and the offset 16 i (ports beyond
    // the 26th get no letter).
    System& s = sys();
    // A missing hook counts as a window that isn't showing both panes, so nothing is renumbered.
    if (!s.hooks.setup_shows_both || !s.hooks.setup_shows_both()) return nullptr;
    for (bool out : {false, true}) {
        long n = 0;
        t_midiport* p = ports(out, &n);
        for (long i = 0; i < n; ++i) {
            // For i = 2 the letter is 3 (c) and the offset 32. For i = 26 the letter would be 27,
            // which set_abbrev stores as 0.
            set_abbrev(&p[i], i + 1);
            set_offset(&p[i], 16 * i);
        }
    }
    // Queued once after both directions, so that objects resolve against the finished numbering.
    schedule_repo();
    return nullptr;
}

// Takes any arguments and does nothing; which driver is opened depends on the order of the driver
// list alone.
void* sm_driverselect(SysMidi*, t_symbol*, long, t_atom*) { return nullptr; }

void* sm_loaddelay(SysMidi*, long ticks) {
    // Zero or less means no wait. The value takes effect when a line of the preference file sets
    // it, because startup reads that file just before it waits.
    sys().loaddelay = ticks > 0 ? ticks : 0;
    return nullptr;
}

// `refresh`: the driver enumerates its ports again (when it can) and the
// program takes the new counts.
void* sm_refresh(SysMidi*) {
    // The driver has to enumerate first, or the counts taken below would be those of the old
    // ports.
    call_plain("refresh");
    refresh_counts();
    return nullptr;
}

void repo_run(SysMidi*) {
    // Every box of every patcher hears `repo` with the port maps (identities
    // here): MIDI objects re-resolve their ports and channels.
    static long in_map[kMaxPorts], out_map[kMaxPorts], out_map1[kMaxPorts];
    // Filled again on each run, since receivers get pointers to these very arrays and could have
    // written to them. out_map1 counts from 1: port 3 maps to 4.
    for (int i = 0; i < kMaxPorts; ++i) {
        in_map[i] = i;
        out_map[i] = i;
        out_map1[i] = i + 1;
    }
    // The arrays are static, so the lambda can use them without a capture and still convert to the
    // plain function pointer expected here.
    patcher::each_toplevel(
        [](t_patcher* p, void*) {
            using Repo = void* (*)(t_object*, long*, long*, long*);
            t_symbol* repo = gensym("repo");
            // b_next is read after the object's method has returned, so a `repo` method must not
            // remove its own box.
            for (t_box* b = patcher::first_box(p); b; b = b->b_next)
                if (t_object* o = b->b_object)
                    if (method m = zgetfn(o, repo)) reinterpret_cast<Repo>(m)(o, in_map, out_map, out_map1);
        },
        nullptr);
}

void define_class() {
    // A later startup keeps the class already defined.
    if (g_class) return;
    g_class = class_define({
        .name = "sysmidi",
        .size = sizeof(SysMidi),
        .methods = {{"open", as_method(sm_open)},
                    {"pclose", as_method(sm_ignore)},
                    {"autosetup", as_method(sm_autosetup)},
                    {"revert", as_method(sm_revert)},
                    {"systemsetup", as_method(sm_systemsetup)},
                    {"abbrev", as_method(sm_abbrev), {A_SYMBOL, A_LONG, A_LONG}},
                    {"offset", as_method(sm_offset), {A_SYMBOL, A_LONG, A_LONG}},
                    {"portabbrev", as_method(sm_portabbrev), {A_SYMBOL, A_SYMBOL, A_LONG}},
                    {"portoffset", as_method(sm_portoffset), {A_SYMBOL, A_SYMBOL, A_LONG}},
                    {"portenable", as_method(sm_portenable), {A_SYMBOL, A_LONG, A_DEFAULT_LONG}},
                    {"enable", as_method(sm_enable), {A_LONG, A_LONG}},
                    {"outenable", as_method(sm_outenable), {A_LONG, A_LONG}},
                    {"driverselect", as_method(sm_driverselect), {A_UNTYPED}},
                    {"loaddelay", as_method(sm_loaddelay), {A_LONG}},
                    {"refresh", as_method(sm_refresh)}},
    });
}

// --- start-up ---------------------------------------------------------------

// Creates an object of the driver class cls with the arguments while #SM_DI
// names the sysmidi object; null when it cannot be made or is no driver
// object.
t_mididriver* make_driver(t_symbol* cls, long argc, t_atom* argv) {
    System& s = sys();
    // Bound around the creation only, so that the driver's constructor can reach the sysmidi
    // object; probe binds it again for its own query.
    s_SM_DI->thing = s.sm;
    auto* d = static_cast<t_mididriver*>(newinstance(cls, argc, argv));
    s_SM_DI->thing = nullptr;
    return d;
}

// Probes the class: made, asked `mididriverinfo`, kept in the driver list
// when it says it is a driver, freed.
bool probe(t_symbol* cls) {
    System& s = sys();
    t_mididriver* d = make_driver(cls, 0, nullptr);
    if (!d) return false;
    bool ok = false;
    // make_driver has already cleared the binding, so it is set once more for the length of
    // `mididriverinfo`.
    s_SM_DI->thing = s.sm;
    if (method m = zgetfn(&d->d_ob, gensym("mididriverinfo"))) {
        reinterpret_cast<Plain>(m)(d);
        if (d->d_isdriver) {
            // Inserted at the front, and startup opens the front entry: if A and then B pass the
            // probe, the list is B, A and B is opened. Name and flag are copied now because the
            // object is freed below.
            s.drivers.insert(s.drivers.begin(), Driver{cls, d->d_name ? d->d_name : cls, d->d_flag});
            ok = true;
        }
    }
    s_SM_DI->thing = nullptr;
    // The probed object goes whether it qualified or not; open_driver makes a new one for use.
    freeobject(&d->d_ob);
    return ok;
}

void scan_folder(t_path folder) {
    void* it = path_openfolder(folder);
    if (!it) return;
    char name[KIV_MAX_FILENAME_CHARS];
    t_fourcc type = 0;
    while (path_foldernextfile(it, &type, name, 0)) {
        // A coarse filter by file type. Whatever passes it still has to prove itself a driver in
        // probe.
        if (type != KIV_FOURCC('i', 'L', 'a', 'F') && type != KIV_FOURCC('?', '?', '?', '?') &&
            type != KIV_FOURCC('k', 'M', 'D', 'r'))
            continue;
        std::string cls = name;
        // Drops the last extension only, "a.b.c" becoming "a.b". A dot in first place is kept, as
        // cutting there would leave an empty class name.
        if (size_t dot = cls.rfind('.'); dot != std::string::npos && dot > 0) cls.resize(dot);
        probe(gensym(cls.c_str()));
    }
    path_closefolder(it);
}

// Merely looks for the file, where a result of 0 means found; no object is made until probe runs.
bool default_driver_found() {
    char name[KIV_MAX_FILENAME_CHARS] = "midi_rtmidi";
    t_path path = 0;
    t_fourcc type = 0;
    const t_fourcc types[] = {KIV_FOURCC('i', 'L', 'a', 'F')};
    return locatefile_extended(name, &path, &type, types, 1) == 0;
}

bool open_driver(const Driver& which) {
    System& s = sys();
    // A single 0 as argument sets this creation apart from the one in probe, which passes none.
    t_atom zero = atom_long(0);
    t_mididriver* d = make_driver(which.cls, 1, &zero);
    if (!d) return false;
    // Set before refresh_counts below, which does nothing without an open driver.
    s.driver = d;
    if (!d->d_name) d->d_name = which.name;
    // Preset, so a driver without `queueinfo`, or one that leaves the value alone, gets 4096. The
    // answer is then limited to 64 to 16777216: a request for 10 gives 64.
    long size = 4096;
    if (method m = zgetfn(&d->d_ob, gensym("queueinfo"))) reinterpret_cast<IntPtr>(m)(d, &size);
    if (size < 64) size = 64;
    if (size > (1L << 24)) size = 1L << 24;
    queue_setup(d, size);
    s.queue_size = size;
    refresh_counts();
    return true;
}

} // namespace

void refresh_counts() {
    System& s = sys();
    if (!s.driver) return;
    // A driver without `portinfo` leaves both at 0 and so has no usable ports.
    long in = 0, out = 0;
    if (method m = zgetfn(&s.driver->d_ob, gensym("portinfo")))
        reinterpret_cast<TwoPtr>(m)(s.driver, &in, &out);
    if (in < 0) in = 0;
    if (out < 0) out = 0;
    // Tested before the counts are cut, and reported once only: ports() comes through here for
    // each message and listing, which would otherwise repeat the error.
    if ((in > kMaxPorts || out > kMaxPorts) && !s.too_many_reported) {
        error("sysmidi: the driver has more than %d ports; the others are left out", kMaxPorts);
        s.too_many_reported = true;
    }
    if (in > kMaxPorts) in = kMaxPorts;
    if (out > kMaxPorts) out = kMaxPorts;
    // A count without an array becomes 0, which keeps loops over the ports away from a null
    // pointer.
    if (!s.driver->d_inports) in = 0;
    if (!s.driver->d_outports) out = 0;
    if (in == s.inports && out == s.outports) return;
    s.inports = in;
    s.outports = out;
    // Sixteen channels per port: 3 ports make 48.
    s.inchannels = in * 16;
    s.outchannels = out * 16;
}

t_symbol* driver_name() {
    System& s = sys();
    return s.driver ? s.driver->d_name : nullptr;
}

// All four pointers must be valid, unlike those of sysmidi_info, and the counts are refreshed from
// the driver. Without a driver both arrays are null and both counts 0.
void setup_ports(t_midiport** in, long* nin, t_midiport** out, long* nout) {
    *in = ports(false, nin);
    *out = ports(true, nout);
}

// The order matters: symbols and class first, then the driver, then the preferences that address
// its ports, and the scheduler last. Either early return leaves the sysmidi object in place with
// no driver.
void startup(const Hooks& hooks) {
    System& s = sys();
    s.hooks = hooks;
    s_SM = gensym("#SM");
    s_SM_DI = gensym("#SM_DI");
    s_MD = gensym("#MD");
    s_innum = gensym("innum");
    s_outnum = gensym("outnum");
    // 1. The sysmidi object, bound to #SM.
    define_class();
    // shutdown keeps the object and only release frees it, so a restart in between finds it here
    // along with its receiver outlets.
    if (!s.sm) s.sm = static_cast<t_object*>(newobject(g_class));
    s_SM->thing = s.sm;
    // 2. The driver folder.
    t_path folder = 0;
    // "midi" is tried only when there is no "mididrivers" folder, not when that folder turns out
    // to hold no driver.
    if (nameinpath("mididrivers", &folder) == 0 || nameinpath("midi", &folder) == 0) scan_folder(folder);
    // 3. The default driver when the folder gave none (probed only when its
    //    file is on the search path: the error below says all there is).
    if (s.drivers.empty() && !(default_driver_found() && probe(gensym("midi_rtmidi")))) {
        error("No midi driver folder or default driver");
        // The object stays bound to #SM and sysmidi_receiver still hands out outlets, so input
        // objects can be made without a driver; sysmidi_sendbytes returns -1.
        return;
    }
    // 4. The first driver of the list.
    if (!open_driver(s.drivers.front())) {
        error("sysmidi: can't open the midi driver %s", s.drivers.front().cls->name);
        return;
    }
    // 5. The preference file, with the driver bound to #MD; the driver's
    //    own lines may change its ports.
    s_MD->thing = s.driver;
    // The driver must be open by now: the port lines in the file are looked up by name in its
    // arrays, and its own lines reach it through #MD.
    if (s.hooks.read_prefs) s.hooks.read_prefs(kPrefsFile);
    s_MD->thing = nullptr;
    refresh_counts();
    // 6. The load delay.
    if (s.loaddelay > 0 && s.hooks.wait_ticks) s.hooks.wait_ticks(s.loaddelay);
    // 7. Direct methods; the renumbering broadcast; the scheduler's seam.
    s.sendbytes = reinterpret_cast<t_midisendbytes>(driver_method("sendbytes"));
    // Like its neighbours, looked up once here so that later uses need no search by name. shutdown
    // has to clear all three, as they belong to this driver's class.
    s.bytesreceived = driver_method("bytesreceived");
    s.portname = driver_method("portname");
    s.repo = qelem_new(s.sm, as_method(repo_run));
    // Static because the scheduler is handed its address, which has to outlive this call.
    static const sched::MidiInput input{fetch, dispatch};
    sched::set_midi_driver(&s.driver->d_ob);
    // Comes last, when the queue, counts and cached methods are ready, since the scheduler may use
    // fetch and dispatch from here on.
    sched::set_midi_input(&input);
}

void shutdown() {
    System& s = sys();
    // The scheduler is detached first, before the driver and its queue are taken apart.
    sched::set_midi_input(nullptr);
    sched::set_midi_driver(nullptr);
    if (s.driver) {
        // The preference file: driver selection, the driver's own lines
        // (they may define its ports), each port's settings, the load delay.
        t_binbuf* b = binbuf_new();
        t_atom semi;
        semi.kind = A_SEMICOLON;
        semi.value.i = 0;
        // Appends the atoms one at a time and ends the line with a semicolon atom. The loop copies
        // each atom because an initializer list's elements are const and binbuf_append takes an
        // address.
        auto line = [&](std::initializer_list<t_atom> atoms) {
            for (t_atom a : atoms)
                binbuf_append(b, nullptr, 1, &a);
            binbuf_append(b, nullptr, 1, &semi);
        };
        line({atom_sym(gensym("kiv")), atom_sym(gensym("midi")), atom_sym(gensym("driverselect")),
              atom_sym(gensym(""))});
        // The driver gets the #MD symbol to address its lines to, the name startup binds to it
        // while the file is read.
        if (method m = driver_method("saveprefs")) reinterpret_cast<SavePrefs>(m)(s.driver, s_MD, b);
        for (int dir = 0; dir < 2; ++dir) {
            long n = 0;
            t_midiport* p = ports(dir == 1, &n);
            t_symbol* which = dir ? s_outnum : s_innum;
            for (long i = 0; i < n; ++i) {
                // The lines below identify a port by name, so one without a name could not be
                // matched on reading.
                if (!p[i].p_name) continue;
                // An input port with letter 3 gives `#SM portabbrev innum <name> 3;`, which
                // sm_portabbrev reads back in the same order.
                line({atom_sym(s_SM), atom_sym(gensym("portabbrev")), atom_sym(which), atom_sym(p[i].p_name),
                      atom_long(p[i].p_abbrev)});
                line({atom_sym(s_SM), atom_sym(gensym("portoffset")), atom_sym(which), atom_sym(p[i].p_name),
                      atom_long(p[i].p_offset)});
                line({atom_sym(s_SM), atom_sym(gensym("portenable")), atom_sym(p[i].p_name),
                      atom_long(p[i].p_enabled), atom_long(dir)});
            }
        }
        line({atom_sym(s_SM), atom_sym(gensym("loaddelay")), atom_long(s.loaddelay)});
        // The hook takes over the binbuf, as nothing here frees it afterwards; without a hook it
        // is freed on the spot.
        if (s.hooks.write_prefs) s.hooks.write_prefs(b, kPrefsFile);
        else freeobject(reinterpret_cast<t_object*>(b));
        // Has to run while s.driver is still set, because call_plain finds the driver there.
        call_plain("stop");
        report_drops();
        t_mididriver* d = s.driver;
        // The shared pointers are cleared before the object is freed, so that a call arriving
        // during the freeing finds no driver instead of one half gone. The local d carries it
        // through the last two steps.
        s.driver = nullptr;
        s.sendbytes = nullptr;
        s.bytesreceived = nullptr;
        s.portname = nullptr;
        queue_release(d);
        freeobject(&d->d_ob);
    }
    if (s.repo) {
        qelem_free(static_cast<t_qelem*>(s.repo));
        s.repo = nullptr;
    }
    s.drivers.clear();
    // Back to one port of sixteen channels, not to none. sysmidi_info still answers 0, because it
    // tests the driver and not these counts.
    s.inports = s.outports = 1;
    s.inchannels = s.outchannels = 16;
    // Lets sysmidi_openports open the ports of the next driver.
    s.opened = false;
    s.loaddelay = 0;
    s.held_end = -1;
    demux_reset();
}

// Separate from shutdown, which leaves the sysmidi object and the receiver tables alone. The order
// is shutdown, then release, as the driver was created with access to this object.
void release() {
    System& s = sys();
    if (s.sm) {
        // Unbinds only its own object; if #SM has been bound to something else meanwhile, that
        // binding stays.
        if (s_SM->thing == s.sm) s_SM->thing = nullptr;
        freeobject(s.sm); // its outlets (the receiver tables) go with it
        s.sm = nullptr;
    }
    // The outlets went with the object. Were these entries kept, sysmidi_receiver would return
    // freed outlets instead of making new ones.
    for (auto& f : s.chan)
        for (auto& o : f)
            o = nullptr;
    for (auto& f : s.port)
        for (auto& o : f)
            o = nullptr;
}

void list_ports() {
    System& s = sys();
    if (!s.driver) {
        post("midi: no driver is open");
        return;
    }
    post("ports for %s:", s.driver->d_name ? s.driver->d_name->name : "?");
    for (int dir = 0; dir < 2; ++dir) {
        post(dir ? "output ports" : "input ports");
        long n = 0;
        t_midiport* p = ports(dir == 1, &n);
        // Ports are shown from 1 though indexes start at 0. Letter 3 prints as 'a' + 3 - 1, which
        // is c, and a port without a letter prints a dash.
        for (long i = 0; i < n; ++i)
            post(" %ld -- %s %c %ld %ld %ld", i + 1, p[i].p_name ? p[i].p_name->name : "",
                 p[i].p_abbrev >= 1 && p[i].p_abbrev <= 26 ? 'a' + p[i].p_abbrev - 1 : '-',
                 static_cast<long>(static_cast<int32_t>(p[i].p_driver)), static_cast<long>(p[i].p_driver2),
                 static_cast<long>(p[i].p_offset));
    }
}

} // namespace kiv::midi

using namespace kiv;
using namespace kiv::midi;

extern "C" {

// Each pointer may be null when the caller doesn't want that value. The counts are those of the
// last refresh, as the driver isn't asked here, and the arrays remain the driver's.
KIV_API void sysmidi_info(t_midiport** in, long* incount, t_midiport** out, long* outcount) {
    System& s = sys();
    bool open = s.driver != nullptr;
    if (in) *in = open ? s.driver->d_inports : nullptr;
    if (incount) *incount = open ? s.inports : 0;
    if (out) *out = open ? s.driver->d_outports : nullptr;
    if (outcount) *outcount = open ? s.outports : 0;
}

// Makes the outlet at the first request and returns the same one afterwards, so all objects
// listening to one kind and index share it. Null for an unknown kind, an index out of range, or
// before the sysmidi object exists.
KIV_API t_outlet* sysmidi_receiver(t_symbol* kind, long index) {
    System& s = sys();
    if (!kind || !s.sm) return nullptr;
    // The position of a name is its row in s.chan, "bend" being row 5, so the order here must
    // match the family order used by whatever sends through the table.
    static const char* const chan_names[] = {"note", "poly", "control", "program", "pressure", "bend"};
    static const char* const port_names[] = {"midiin", "sysexin", "rtin", "tcin"};
    t_outlet** slot = nullptr;
    // Channel entries include kMaxChannels itself, since 0 stands for all channels and real
    // channels count from 1. The port entries below count from 0 and stop one short of kMaxPorts.
    for (int f = 0; f < kChannelFamilies; ++f)
        if (std::strcmp(kind->name, chan_names[f]) == 0 && index >= 0 && index <= kMaxChannels)
            slot = &s.chan[f][index];
    for (int f = 0; f < kPortFamilies; ++f)
        if (std::strcmp(kind->name, port_names[f]) == 0 && index >= 0 && index < kMaxPorts)
            slot = &s.port[f][index];
    if (!slot) return nullptr;
    if (!*slot) {
        // Published whole: the reading thread sees null or a made outlet.
        t_outlet* o = outlet_new(s.sm, nullptr);
        __atomic_store_n(slot, o, __ATOMIC_RELEASE);
    }
    return *slot;
}

// The port counts from 0. A result of 0 means the bytes were handed to the driver, not that they
// went out. Data bytes aren't checked here: the channel output objects limit theirs to 0-127
// first.
KIV_API short sysmidi_sendbytes(long port, long count, long status, long d1, long d2) {
    System& s = sys();
    if (!s.driver || !s.sendbytes || port < 0 || port >= s.outports || count < 1 || count > 3) return -1;
    s.sendbytes(s.driver, port, count, status, d1, d2);
    return 0;
}

// The letter is filled in even when the result is 0: a lone "c" gives 3 though no port may carry
// it. index and letter may be null.
KIV_API short sysmidi_portfind(t_symbol* name, short output, long* index, short* letter) {
    short l = 0;
    long i = find_port(name, output != 0, &l);
    if (index) *index = i;
    if (letter) *letter = l;
    return i >= 0 ? 1 : 0;
}

KIV_API void sysmidi_openports(void) {
    System& s = sys();
    // Without a driver the flag stays false, so a call made after one has been opened still takes
    // effect.
    if (s.opened || !s.driver) return;
    // Set before the call, so a request arriving from within `openports` returns at once. Each
    // channel output object calls this when created, and the first one does the work.
    s.opened = true;
    call_plain("openports");
}

// Meant to be read during a delivery: the channel input objects call both from their receiving
// functions to learn the channel and port of the message at hand.
KIV_API long sysmidi_curchannel(void) { return sys().cur_channel; }
KIV_API long sysmidi_curport(void) { return sys().cur_port; }

} // extern "C"
