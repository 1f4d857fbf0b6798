// The MIDI system's state, private to midi/.
//
// Threads: drivers write the input queue from their own threads through
// sysmidi_enqbigpacket, inside the MIDI critical section (g.lock) and with
// the queue's busy byte raised around the update. The scheduler's poll
// fetches and dispatches packets (scheduler thread in real time, the main
// thread otherwise); everything else is main-thread only.
#pragma once

#include "midi/midi.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kiv::midi {

// Ports and channels the program keeps state and receivers for; a driver
// reporting more has the rest ignored (reported once).
inline constexpr int kMaxPorts = 256;
inline constexpr int kMaxChannels = kMaxPorts * 16;

// Running kinds: (status / 16) & 7.
enum Kind { kNoteOff, kNoteOn, kPoly, kControl, kProgram, kPressure, kBend, kSystem };
// Receiver families: the six channel kinds, then the four port kinds.
enum Family { fNote, fPoly, fControl, fProgram, fPressure, fBend, kChannelFamilies };
enum PortFamily { fMidiin, fSysexin, fRtin, fTcin, kPortFamilies };

// Per input port: the packet held for dispatch, running status, the
// system-exclusive flag. Touched by the reading thread only.
struct PortIn {
    const unsigned char* data = nullptr;
    int32_t count = 0;
    int kind = kSystem;
    int channel = 0; // 0-based global
    bool sysex = false;
};

struct Driver {
    t_symbol* cls;
    t_symbol* name;
    int flag;
};

struct System {
    t_object* sm = nullptr;     // the sysmidi object
    t_mididriver* driver = nullptr;
    long inports = 1, outports = 1;
    long inchannels = 16, outchannels = 16;
    long queue_size = 0;
    std::vector<Driver> drivers; // most recently found first
    t_midisendbytes sendbytes = nullptr;
    method bytesreceived = nullptr;
    method portname = nullptr;
    void* repo = nullptr;        // t_qelem*
    bool opened = false;
    long loaddelay = 0;
    Hooks hooks;

    // The MIDI critical section: writers and the fetch.
    std::mutex lock;
    // Packets refused since start-up, and how many of them were reported.
    std::atomic<long> dropped{0};
    long reported = 0;
    std::atomic<long> too_big{0};
    long too_big_reported = 0;
    // The packet fetched and not yet dispatched: its end (the read position
    // the dispatch moves to). -1: none held.
    int32_t held_end = -1;

    PortIn in[kMaxPorts];
    t_outlet* chan[kChannelFamilies][kMaxChannels + 1] = {};
    t_outlet* port[kPortFamilies][kMaxPorts] = {};
    long cur_channel = 0, cur_port = 0;
    bool too_many_reported = false;
};

System& sys();

// The input queue (queue.cpp). fetch/dispatch are the scheduler's seam.
int fetch();
void dispatch(int port);
// Sets up the driver's queue with a buffer of size + spare bytes (main
// thread, before any writer); releases it.
void queue_setup(t_mididriver* d, long size);
void queue_release(t_mididriver* d);
// Posts the counts of refused packets not yet reported (main thread).
void report_drops();

// The demultiplexer (demux.cpp): one packet of port p.
void demux(long p, const unsigned char* data, long count);
// Clears every port's running status and system-exclusive flag.
void demux_reset();

// Re-reads the driver's port counts (sysmidi.cpp).
void refresh_counts();

} // namespace kiv::midi
