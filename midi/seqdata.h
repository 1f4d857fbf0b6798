// Sequences of MIDI events as seq and follow keep them, and their two file
// forms: standard MIDI files and the text form. Private to midi/.
//
// An event record is 6 bytes: the delay in ms since the previous event
// (unsigned 16 bits) and four bytes, a status byte and up to three data
// bytes. Status 254 is a null event that only carries time (delays above
// 65535 ms, skipped meta events). A system-exclusive message is stored as
// consecutive records of four bytes each with delay 0, the first starting
// with 240 and the transfer ending at the record holding 247; its other
// records begin with a data byte (or with the 247 itself).
//
// A sequence is a chain of blocks of 16 records; the first block lives in
// the owner, further blocks are allocated as the sequence grows (the C
// allocator) and freed by seq_clear. The structure is plain data: it lives
// in zeroed object memory and is set up by seq_init.
//
// Threads: a sequence belongs to its object; recording and playback run on
// the thread that delivers messages or runs clocks, file reading and writing
// on the main thread. Appending allocates once per 16 records; playback and
// iteration never allocate.
#pragma once

#include "kiv/kiv.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::midi {

struct SeqEvent {
    uint16_t delay;
    uint8_t b[4];
};
static_assert(sizeof(SeqEvent) == 6, "an event record is 6 bytes");

inline constexpr int kSeqBlock = 16;
// The most records a sequence holds (25 MB of records): a file or a
// recording with more is cut there, with an error, so memory stays bounded.
inline constexpr long kSeqMaxEvents = 4L * 1024 * 1024;
// The largest file seq reads (bytes).
inline constexpr long kSeqMaxFile = 256L * 1024 * 1024;
inline constexpr uint8_t kNullStatus = 254;

struct SeqBlockRec {
    SeqEvent ev[kSeqBlock];
    SeqBlockRec* next;
};

struct Sequence {
    SeqBlockRec first;
    SeqBlockRec* last; // the block appended to
    int last_count;    // records used in the last block
    long count;        // records in all
    bool full_reported;
};

// A position in a sequence: block and index; null block past the end.
struct SeqCursor {
    SeqBlockRec* block;
    int index;
};

void seq_init(Sequence& s);
// Frees every block but the first and empties the sequence.
void seq_clear(Sequence& s);
// Appends one record. false (after the error "seq: more than %ld events;
// the rest is dropped", once until the next clear) when the sequence is
// full or memory ran out.
bool seq_append(Sequence& s, const SeqEvent& e);
// Appends a record after a delay of any length: whole 65535 ms parts go
// first as null events. Negative delays count as 0.
bool seq_append_split(Sequence& s, int64_t delay, const uint8_t* bytes, int n);
inline bool seq_append_after(Sequence& s, int64_t delay, const uint8_t* bytes, int n) {
    if (delay < 0 || delay > 65535 || n < 1 || n > 4 || s.last_count == kSeqBlock ||
        s.count >= kSeqMaxEvents)
        return seq_append_split(s, delay, bytes, n);
    // The common case, inline: room in the last block, a short delay.
    SeqEvent& e = s.last->ev[s.last_count++];
    e.delay = static_cast<uint16_t>(delay);
    e.b[0] = bytes[0];
    e.b[1] = n > 1 ? bytes[1] : 0;
    e.b[2] = n > 2 ? bytes[2] : 0;
    e.b[3] = n > 3 ? bytes[3] : 0;
    ++s.count;
    return true;
}

inline SeqCursor seq_begin(Sequence& s) {
    return s.count > 0 ? SeqCursor{&s.first, 0} : SeqCursor{nullptr, 0};
}
inline bool seq_at_end(const SeqCursor& c) {
    return c.block == nullptr;
}
inline SeqEvent& seq_event(const SeqCursor& c) {
    return c.block->ev[c.index];
}
// The next record; past the end the cursor's block becomes null.
inline void seq_next(const Sequence& s, SeqCursor& c) {
    ++c.index;
    bool last = c.block == s.last;
    if (last ? c.index >= s.last_count : c.index >= kSeqBlock) {
        if (last) {
            c.block = nullptr;
        } else {
            c.block = c.block->next;
            c.index = 0;
        }
    }
}

// The length of the message a status byte starts: 3 for note off, note on,
// poly pressure, control and bend, 2 for program change and channel
// pressure, the MIDI standard's length for system messages (241 and 243: 2,
// 242: 3, others 1); 0 for 240 (system exclusive, open-ended).
int seq_message_length(int status);
// The bytes a record outputs when played or written: a message's status and
// data bytes, or a system-exclusive record's bytes up to and including 247
// (at most four). 0 for null events, inside a transfer too: a delay too
// long for one record is carried by null records wherever it falls (a
// continuation of a transfer may come after a long pause), and 254 is never
// a system-exclusive data byte.
int seq_record_bytes(const SeqEvent& e, bool in_sysex, uint8_t out[4]);

// ---------------------------------------------------------------------------
// Recording: MIDI bytes one by one into a sequence.

struct SeqRecorder {
    bool sysex;       // inside a system-exclusive transfer
    uint8_t msg[4];   // the partial message
    int have;         // bytes of it received
    int need;         // its expected length (0: none under way)
    int sysex_fill;   // bytes in the sysex record being filled
    uint8_t sysex_rec[4];
    int64_t sysex_delay; // the delay of the transfer's first record
    double last_time; // logical time of the last recorded event
};

void recorder_reset(SeqRecorder& r, double now);
// Adds one MIDI byte received at logical time now (see docs/architecture.md,
// "seq").
void recorder_byte(SeqRecorder& r, Sequence& s, int byte, double now);
// Closes an unfinished system-exclusive message with 247 ("seq: incomplete
// sysex" first). Used by `stop`.
void recorder_close(SeqRecorder& r, Sequence& s);

// ---------------------------------------------------------------------------
// Standard MIDI files

// Reads a standard MIDI file (headerless: a bare track read from the start
// at 96 ticks per quarter note) into s, cleared first once the header is
// accepted. Posts "seq: reading: %s" and every problem, naming the file
// display. Formats 0 and 1 are read (format 1: the tracks merged in time
// order, tempo changes taking effect for every track); false with an error
// when the file is refused as a whole.
bool smf_read(const uint8_t* data, size_t n, bool headerless, Sequence& s, const char* display);
// The sequence as a format-0 file, 96 ticks per quarter note at 120 beats
// per minute (1 ms = 0.192 ticks).
void smf_write(Sequence& s, std::vector<uint8_t>& out);
// The file's number forms, appended to out: a variable-length number (7
// bits a byte, most significant first) and a 32-bit big-endian number.
void smf_put_vlq(std::vector<uint8_t>& out, uint32_t v);
void smf_put32(std::vector<uint8_t>& out, uint32_t v);

// ---------------------------------------------------------------------------
// The text form: "TIME STATUS DATA...;" per event (TIME absolute ms).

// Reads the text form from message atoms (a binbuf's contents). Posts the
// alert "bad MIDI file (truncated)" at the first bad message and stops
// there, keeping what was read before.
bool seq_text_read(const t_atom* atoms, long count, Sequence& s);
// The text form of the sequence as atoms ending each message with a
// semicolon.
void seq_text_write(Sequence& s, std::vector<t_atom>& out);

} // namespace kiv::midi
