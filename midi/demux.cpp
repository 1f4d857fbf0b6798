// The demultiplexer: one input packet of a port, turned into messages for
// the receiver tables. Runs on the thread that runs the scheduler's poll;
// allocates nothing.
//
// Each packet goes byte by byte to the port's raw-byte entry (and a
// quarter-frame packet to its time-code entry, a real-time byte only to
// its real-time entry). A status byte sets the port's running kind and
// channel; a packet that begins with a data byte keeps them (running
// status). Only the first channel message of a packet reaches the channel
// entries: first the all-channels entry of its kind, then its channel's.
// System exclusive runs from 240 to 247 into the port's sysex entry and may
// span packets: a following packet that begins with a data byte continues
// it; one that begins with another status byte ends it.
#include "midi/midi_int.h"

#include "kernel/kernel.h"
#include "kiv/kiv.h"

namespace kiv::midi {

namespace {

t_outlet* entry(t_outlet* const* slot) { return __atomic_load_n(slot, __ATOMIC_ACQUIRE); }

t_symbol* fixfix_sym() {
    static t_symbol* s = gensym("fixfix");
    return s;
}

// Sends the bytes one by one; false when the entry refused one.
bool bytes_to(t_outlet* o, const unsigned char* data, long count) {
    for (long i = 0; i < count; ++i)
        if (!outlet_int(o, data[i])) return false;
    return true;
}

void pair_to(t_outlet* o, long a, long b) {
    t_atom av[2] = {atom_long(a), atom_long(b)};
    outlet_anything(o, fixfix_sym(), 2, av);
}

void channel_message(System& s, int kind, int channel, const unsigned char* d, long n) {
    static const int family[] = {fNote, fNote, fPoly, fControl, fProgram, fPressure, fBend};
    if (kind < 0 || kind >= kSystem || channel < 0 || channel >= kMaxChannels) return;
    const bool one = kind == kProgram || kind == kPressure;
    if (n < (one ? 1 : 2)) return; // an incomplete message reaches no channel entry
    const int f = family[kind];
    s.cur_channel = channel + 1;
    t_outlet* targets[2] = {entry(&s.chan[f][0]), entry(&s.chan[f][channel + 1])};
    for (t_outlet* o : targets) {
        if (!o) continue;
        switch (kind) {
        case kNoteOff: pair_to(o, d[0] & 0x7f, 0); break;
        case kNoteOn:
        case kPoly:
        case kControl: pair_to(o, d[0] & 0x7f, d[1] & 0x7f); break;
        case kProgram:
        case kPressure: outlet_int(o, d[0] & 0x7f); break;
        case kBend: outlet_int(o, d[1] & 0x7f); break;
        default: break;
        }
    }
}

} // namespace

void demux_reset() {
    for (PortIn& p : sys().in) {
        p.kind = kSystem;
        p.channel = 0;
        p.sysex = false;
    }
}

void demux(long p, const unsigned char* data, long count) {
    System& s = sys();
    if (p < 0 || p >= s.inports || p >= kMaxPorts) {
        error("bad port index %ld", p);
        return;
    }
    if (count <= 0 || !data) return;
    PortIn& in = s.in[p];
    long offset = 0;
    if (s.driver && s.driver->d_inports) {
        offset = s.driver->d_inports[p].p_offset;
        if (offset < 0 || offset >= s.inchannels) offset = 0;
    }
    s.cur_port = p;
    const unsigned char first = data[0];
    // Real time: only the real-time entry.
    if (first >= 248) {
        if (t_outlet* o = entry(&s.port[fRtin][p])) outlet_int(o, first);
        return;
    }
    if (first == 241)
        if (t_outlet* o = entry(&s.port[fTcin][p])) bytes_to(o, data, count);
    if (t_outlet* o = entry(&s.port[fMidiin][p])) bytes_to(o, data, count);
    long start = 0;
    if (first >= 128) {
        in.kind = (first >> 4) & 7;
        in.channel = static_cast<int>(offset + (first & 15));
        in.sysex = false;
        if ((first == 240 || first == 247) && entry(&s.port[fSysexin][p])) in.sysex = true;
        else start = 1;
    }
    if (in.kind != kSystem) channel_message(s, in.kind, in.channel, data + start, count - start);
    if (in.sysex) {
        t_outlet* o = entry(&s.port[fSysexin][p]);
        for (long i = start; i < count && o; ++i) {
            if (!outlet_int(o, data[i])) {
                if (g_debug) post("disint bailed");
                break;
            }
            if (data[i] == 247) {
                in.sysex = false;
                break;
            }
        }
    }
}

} // namespace kiv::midi
