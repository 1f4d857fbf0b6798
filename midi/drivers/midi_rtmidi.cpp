// midi_rtmidi: the MIDI driver for the machine's MIDI through RtMidi, on
// the ALSA sequencer and on JACK (both compiled in; each used when the
// machine has it).
//
// Ports: one input port per RtMidi input port and one output port per
// RtMidi output port of each back end, plus one virtual input ("KivRT in")
// and one virtual output ("KivRT out") per back end that other programs
// connect to. Names carry the back end ("jack: ...", "alsa: ..."). The
// lists are taken when the driver opens and again on `refresh`. Ports are
// opened by `openports` (the first MIDI object), enabled ones only.
//
// Threads: RtMidi calls back on its own thread; the callback only writes
// the packet into the program's queue (sysmidi_enqbigpacket), stamped with
// logical milliseconds built from RtMidi's delta times. Output is sent at
// once on the caller's thread.
#include "kiv/kiv.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Backend {
    RtMidi::Api api;
    const char* tag;
    bool available = false;
    std::string why; // when not available
};

struct InPort;
struct Rt;

struct InPort {
    Rt* rt;
    long index;
    double stamp = -1; // logical ms of the last message, -1 before the first
    std::unique_ptr<RtMidiIn> midi;
};

struct PortRef {
    int backend;   // index into Rt::backends
    int number;    // RtMidi port number, -1 for the virtual port
};

struct Rt {
    t_mididriver d;
    Backend* backends; // [2]
    std::vector<t_midiport>* in;
    std::vector<t_midiport>* out;
    std::vector<PortRef>* in_ref;
    std::vector<PortRef>* out_ref;
    std::vector<std::unique_ptr<InPort>>* in_open;
    std::vector<std::unique_ptr<RtMidiOut>>* out_open;
    long opened;
    long told;
};

t_method_entry* g_class = nullptr;

void quiet_jack(const char*) {}

// Whether a JACK server answers; libjack's own complaints are silenced.
bool jack_running(std::string* why) {
    jack_set_error_function(quiet_jack);
    jack_set_info_function(quiet_jack);
    jack_status_t status;
    jack_client_t* c = jack_client_open("KivRT-probe", JackNoStartServer, &status);
    if (!c) {
        *why = "no JACK server is running";
        return false;
    }
    jack_client_close(c);
    return true;
}

void check_backends(Rt* x) {
    Backend& alsa = x->backends[0];
    Backend& jack = x->backends[1];
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0) {
        alsa.available = false;
        alsa.why = "no ALSA sequencer on this machine (/dev/snd/seq is missing or not usable)";
    } else {
        alsa.available = true;
    }
    jack.available = jack_running(&jack.why);
}

void quiet_error(RtMidiError::Type type, const std::string& text, void* rt) {
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
    (void)rt;
    (void)text; // reported by the caller through the exception or the port state
}

void add_port(std::vector<t_midiport>* v, std::vector<PortRef>* refs, const std::string& name, int backend,
              int number) {
    t_midiport p{};
    p.p_name = gensym(name.c_str());
    p.p_driver = number;
    p.p_driver2 = static_cast<int16_t>(backend + 1);
    p.p_enabled = 1;
    v->push_back(p);
    refs->push_back(PortRef{backend, number});
}

// Takes the port lists of the back ends that are there; the settings of
// ports already known (by name) are kept.
void enumerate(Rt* x) {
    std::vector<t_midiport> old_in = *x->in, old_out = *x->out;
    x->in->clear();
    x->out->clear();
    x->in_ref->clear();
    x->out_ref->clear();
    for (int b = 0; b < 2; ++b) {
        Backend& be = x->backends[b];
        if (!be.available) continue;
        std::string tag = std::string(be.tag) + ": ";
        try {
            RtMidiIn in(be.api, "KivRT-list");
            in.setErrorCallback(quiet_error, x);
            for (unsigned i = 0; i < in.getPortCount(); ++i)
                add_port(x->in, x->in_ref, tag + in.getPortName(i), b, static_cast<int>(i));
            RtMidiOut out(be.api, "KivRT-list");
            out.setErrorCallback(quiet_error, x);
            for (unsigned i = 0; i < out.getPortCount(); ++i)
                add_port(x->out, x->out_ref, tag + out.getPortName(i), b, static_cast<int>(i));
        } catch (const RtMidiError& e) {
            be.available = false;
            be.why = e.getMessage();
            continue;
        }
        add_port(x->in, x->in_ref, tag + "KivRT in", b, -1);
        add_port(x->out, x->out_ref, tag + "KivRT out", b, -1);
    }
    auto keep = [](std::vector<t_midiport>* now, const std::vector<t_midiport>& before) {
        for (t_midiport& p : *now)
            for (const t_midiport& q : before)
                if (q.p_name == p.p_name) {
                    p.p_abbrev = q.p_abbrev;
                    p.p_offset = q.p_offset;
                    p.p_enabled = q.p_enabled;
                }
    };
    keep(x->in, old_in);
    keep(x->out, old_out);
    x->d.d_inports = x->in->empty() ? nullptr : x->in->data();
    x->d.d_outports = x->out->empty() ? nullptr : x->out->data();
}

void on_input(double delta, std::vector<unsigned char>* msg, void* user) {
    auto* p = static_cast<InPort*>(user);
    if (!msg || msg->empty()) return;
    if (p->stamp < 0) {
        clock_getftime(&p->stamp);
    } else {
        p->stamp += delta * 1000.0;
    }
    sysmidi_enqbigpacket(&p->rt->d.d_queue, p->index, msg->data(), p->stamp, static_cast<int32_t>(msg->size()), 0);
}

void close_ports(Rt* x) {
    for (auto& p : *x->in_open)
        if (p && p->midi) {
            p->midi->cancelCallback();
            p->midi->closePort();
        }
    x->in_open->clear();
    x->out_open->clear();
}

void open_ports(Rt* x) {
    close_ports(x);
    x->in_open->resize(x->in->size());
    x->out_open->resize(x->out->size());
    for (size_t i = 0; i < x->in->size(); ++i) {
        const t_midiport& port = (*x->in)[i];
        const PortRef& ref = (*x->in_ref)[i];
        if (!port.p_enabled) continue;
        Backend& be = x->backends[ref.backend];
        try {
            auto p = std::make_unique<InPort>();
            p->rt = x;
            p->index = static_cast<long>(i);
            p->midi = std::make_unique<RtMidiIn>(be.api, "KivRT");
            p->midi->setErrorCallback(quiet_error, x);
            p->midi->ignoreTypes(false, false, false);
            p->midi->setCallback(on_input, p.get());
            if (ref.number < 0) p->midi->openVirtualPort("KivRT in");
            else p->midi->openPort(static_cast<unsigned>(ref.number), "KivRT in");
            (*x->in_open)[i] = std::move(p);
        } catch (const RtMidiError& e) {
            error("midi_rtmidi: can't open input %s: %s", port.p_name->name, e.getMessage().c_str());
        }
    }
    for (size_t i = 0; i < x->out->size(); ++i) {
        const t_midiport& port = (*x->out)[i];
        const PortRef& ref = (*x->out_ref)[i];
        if (!port.p_enabled) continue;
        Backend& be = x->backends[ref.backend];
        try {
            auto o = std::make_unique<RtMidiOut>(be.api, "KivRT");
            o->setErrorCallback(quiet_error, x);
            if (ref.number < 0) o->openVirtualPort("KivRT out");
            else o->openPort(static_cast<unsigned>(ref.number), "KivRT out");
            (*x->out_open)[i] = std::move(o);
        } catch (const RtMidiError& e) {
            error("midi_rtmidi: can't open output %s: %s", port.p_name->name, e.getMessage().c_str());
        }
    }
}

// Says once which back ends are missing.
void tell_backends(Rt* x) {
    if (x->told) return;
    x->told = 1;
    bool any = false;
    for (int b = 0; b < 2; ++b) {
        const Backend& be = x->backends[b];
        if (be.available) any = true;
        else post("midi_rtmidi: %s MIDI is off: %s", be.tag, be.why.c_str());
    }
    if (!any) error("midi_rtmidi: no MIDI back end: neither the ALSA sequencer nor a JACK server is there");
}

// --- what the program calls --------------------------------------------------

void* rt_info(Rt* x) {
    x->d.d_isdriver = 1;
    x->d.d_name = gensym("RtMidi");
    return nullptr;
}

void* rt_queueinfo(Rt*, long* size) {
    *size = 32768;
    return nullptr;
}

void* rt_portinfo(Rt* x, long* in, long* out) {
    *in = static_cast<long>(x->in->size());
    *out = static_cast<long>(x->out->size());
    return nullptr;
}

void* rt_sendbytes(Rt* x, long port, long count, long status, long d1, long d2) {
    if (port < 0 || static_cast<size_t>(port) >= x->out_open->size() || count < 1 || count > 3) return nullptr;
    RtMidiOut* o = (*x->out_open)[static_cast<size_t>(port)].get();
    if (!o) return nullptr;
    unsigned char b[3] = {static_cast<unsigned char>(status), static_cast<unsigned char>(d1),
                          static_cast<unsigned char>(d2)};
    try {
        o->sendMessage(b, static_cast<size_t>(count));
    } catch (const RtMidiError&) {
    }
    return nullptr;
}

void* rt_bytesreceived(Rt*) { return nullptr; }

void* rt_openports(Rt* x) {
    tell_backends(x);
    x->opened = 1;
    open_ports(x);
    return nullptr;
}

void* rt_portenable(Rt* x, t_midiport*, long) {
    if (x->opened) open_ports(x);
    return nullptr;
}

void* rt_refresh(Rt* x) {
    bool was_open = x->opened != 0;
    close_ports(x);
    check_backends(x);
    enumerate(x);
    if (was_open) open_ports(x);
    return nullptr;
}

void* rt_stop(Rt* x) {
    close_ports(x);
    x->opened = 0;
    return nullptr;
}

void* rt_free(Rt* x) {
    close_ports(x);
    delete x->in_open;
    delete x->out_open;
    delete x->in;
    delete x->out;
    delete x->in_ref;
    delete x->out_ref;
    delete[] x->backends;
    return nullptr;
}

void* rt_new(long) {
    auto* x = static_cast<Rt*>(newobject(g_class));
    if (!x) return nullptr;
    x->backends = new Backend[2]{{RtMidi::LINUX_ALSA, "alsa"}, {RtMidi::UNIX_JACK, "jack"}};
    x->in = new std::vector<t_midiport>;
    x->out = new std::vector<t_midiport>;
    x->in_ref = new std::vector<PortRef>;
    x->out_ref = new std::vector<PortRef>;
    x->in_open = new std::vector<std::unique_ptr<InPort>>;
    x->out_open = new std::vector<std::unique_ptr<RtMidiOut>>;
    x->opened = x->told = 0;
    check_backends(x);
    enumerate(x);
    return x;
}

} // namespace

extern "C" int main(void) {
    // libjack (loaded with this driver, through RtMidi) makes static state
    // when it is loaded that its unloading would orphan, and may keep
    // threads: it stays loaded until the program ends.
    dlopen("libjack.so.0", RTLD_NOW | RTLD_NODELETE | RTLD_NOLOAD);
    kiv::class_describe(
        {
            .name = "midi_rtmidi",
            .ctor = kiv::as_method(rt_new),
            .ctor_kinds = {A_DEFAULT_LONG},
            .freefn = kiv::as_method(rt_free),
            .size = sizeof(Rt),
            .methods = {{"mididriverinfo", kiv::as_method(rt_info), {A_DIRECT_ONLY}},
                        {"queueinfo", kiv::as_method(rt_queueinfo), {A_DIRECT_ONLY}},
                        {"portinfo", kiv::as_method(rt_portinfo), {A_DIRECT_ONLY}},
                        {"sendbytes", kiv::as_method(rt_sendbytes), {A_DIRECT_ONLY}},
                        {"bytesreceived", kiv::as_method(rt_bytesreceived), {A_DIRECT_ONLY}},
                        {"openports", kiv::as_method(rt_openports), {A_DIRECT_ONLY}},
                        {"portenable", kiv::as_method(rt_portenable), {A_DIRECT_ONLY}},
                        {"refresh", kiv::as_method(rt_refresh), {A_DIRECT_ONLY}},
                        {"stop", kiv::as_method(rt_stop), {A_DIRECT_ONLY}}},
        },
        &g_class);
    return 0;
}
