// The sequencer object's state and methods, shared by seq and follow
// (follow is a sequencer with a score follower added: its object begins
// with a SeqObj, and it answers the sequencer's messages through the same
// methods). Private to midi/.
//
// Threads: methods run on the thread that delivers the message, the clock
// function in the scheduler's poll; file reading and writing are deferred
// to the main thread at low priority (`read`, `write`, `dump`). Playback
// and recording allocate nothing except a new block per 16 records
// recorded.
#pragma once

#include "midi/seq.h"
#include "midi/seqdata.h"

#include "kiv/classes.h"
#include "kiv/sched.h"

namespace kiv::midi {

struct SeqObj {
    t_object ob;
    t_outlet* left;
    t_outlet* right;
    Sequence seq;
    SeqRecorder rec;
    bool recording;
    bool playing;
    bool ext_mode;    // playback driven by `tick`
    bool play_sysex;  // playback inside a system-exclusive message
    SeqCursor cur;    // the next record to play
    int64_t seq_time; // sequence time of the next record (ms)
    long factor;      // 1024 at normal speed
    double next_tick; // the next expected tick (0 normal mode, -1 before the first timed tick)
    long tick_count;
    long last_tick;   // logical time of the last tick, whole ms
    long tick_pos;    // sequence time at the last timed tick
    double tick_time; // logical time of the last timed tick
    long generation;  // changes whenever playback starts, stops or the sequence changes
    long chain_gen;   // changes whenever the chain is emptied or rebuilt
    t_clock* clock;
    t_symbol* filename; // given at creation
    t_path folder;      // the patcher's folder at creation
    long ext;
    const char* cls;                 // "seq" or "follow", for messages
    void (*emit)(SeqObj*, int byte); // where played bytes go
    void (*ended)(SeqObj*);          // after the last record (may be null)
};

// Sets up a new object's sequence, clock and folder (the outlets and the
// two hooks are the caller's).
void seqobj_init(SeqObj* x, const char* cls);
void seqobj_free(SeqObj* x);
// Reads a file into the sequence now (main thread): standard MIDI file or
// text form by its content and type. false after reporting.
bool seqobj_read_file(SeqObj* x, const char* name);

// The sequencer's methods (both classes' tables use them).
void* seqobj_int(SeqObj* x, long byte);
void* seqobj_float(SeqObj* x, double byte);
// A float as an int: truncated toward zero, NaN as 0, limited to +-1000.
long truncate_float(double v);
void* seqobj_record(SeqObj* x);
void* seqobj_append(SeqObj* x);
void* seqobj_bang(SeqObj* x);
void* seqobj_start(SeqObj* x, long speed);
void* seqobj_tick(SeqObj* x);
void* seqobj_stop(SeqObj* x);
void* seqobj_delay(SeqObj* x, long ms);
void* seqobj_hook(SeqObj* x, double factor);
void* seqobj_print(SeqObj* x);
void* seqobj_read(SeqObj* x, t_symbol* name);
void* seqobj_write(SeqObj* x, t_symbol* name);
void* seqobj_dump(SeqObj* x, t_symbol* name);
void* seqobj_ext(SeqObj* x, long n);

// Registers seq (seq.cpp) and follow (follow.cpp); register_sequencer
// (seq.h) calls both.
void register_seq();
void register_follow();

} // namespace kiv::midi
