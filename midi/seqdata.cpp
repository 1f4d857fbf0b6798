// Sequences: the block chain, recording MIDI bytes, the text form.
// See seqdata.h for the record layout and thread rules.
#include "midi/seqdata.h"

#include "kernel/kernel.h"
#include "kiv/post.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kiv::midi {

// The last pointer aims into s itself, so a Sequence that is moved or copied bytewise would keep
// pointing at the old place. Chained blocks are not freed here; a sequence that may have grown
// goes through seq_clear.
void seq_init(Sequence& s) {
    std::memset(&s.first, 0, sizeof s.first);
    s.last = &s.first;
    s.last_count = 0;
    s.count = 0;
    s.full_reported = false;
}

void seq_clear(Sequence& s) {
    SeqBlockRec* b = s.first.next;
    while (b) {
        // The link is read before its block is freed. Cursors into the freed blocks are invalid
        // from here on.
        SeqBlockRec* n = b->next;
        std::free(b);
        b = n;
    }
    seq_init(s);
}

bool seq_append(Sequence& s, const SeqEvent& e) {
    if (s.count >= kSeqMaxEvents) {
        if (!s.full_reported) error("seq: more than %ld events; the rest is dropped", kSeqMaxEvents);
        s.full_reported = true;
        return false;
    }
    // A block is added when a record needs it, not when the last one fills: after 16 records
    // last_count stays 16, and the 17th allocates. So the last block of a non-empty sequence holds
    // at least one record, which seq_next relies on to find the end.
    if (s.last_count == kSeqBlock) {
        // Zeroed memory gives the new block a null next, where seq_clear ends its walk.
        auto* b = static_cast<SeqBlockRec*>(std::calloc(1, sizeof(SeqBlockRec)));
        if (!b) {
            if (!s.full_reported) error("seq: out of memory after %ld events; the rest is dropped", s.count);
            s.full_reported = true;
            return false;
        }
        s.last->next = b;
        s.last = b;
        s.last_count = 0;
    }
    s.last->ev[s.last_count++] = e;
    ++s.count;
    return true;
}

bool seq_append_split(Sequence& s, int64_t delay, const uint8_t* bytes, int n) {
    if (delay < 0) delay = 0;
    // A delay of 150000 becomes two null events of 65535 and leaves 18930 for the record itself.
    // If an append fails midway, the null events already stored stay.
    while (delay > 65535) {
        SeqEvent null = {65535, {kNullStatus, 0, 0, 0}};
        if (!seq_append(s, null)) return false;
        delay -= 65535;
    }
    SeqEvent e = {static_cast<uint16_t>(delay), {0, 0, 0, 0}};
    std::memcpy(e.b, bytes, static_cast<size_t>(std::clamp(n, 0, 4)));
    return seq_append(s, e);
}

int seq_message_length(int status) {
    if (status < 0xF0) {
        // Dropping the top bit leaves the message kind: 0xC5 gives 4, so two bytes; 0x90 gives 1,
        // so three. Data bytes are not rejected, so callers test for a status first.
        int kind = (status >> 4) & 7;
        return kind == 4 || kind == 5 ? 2 : 3;
    }
    switch (status) {
    case 0xF0: return 0;
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    default: return 1;
    }
}

int seq_record_bytes(const SeqEvent& e, bool in_sysex, uint8_t out[4]) {
    uint8_t st = e.b[0];
    if (st == kNullStatus) return 0;
    if (in_sysex || st == 0xF0 || st < 0x80) {
        int n = 0;
        while (n < 4) {
            out[n] = e.b[n];
            // The 247 is counted before the loop ends, so {1, 2, 247, 0} yields three bytes and
            // the padding zero is not output.
            if (e.b[n++] == 0xF7) break;
        }
        return n;
    }
    int n = seq_message_length(st);
    std::memcpy(out, e.b, static_cast<size_t>(n));
    return n;
}

// ---------------------------------------------------------------------------
// Recording

namespace {

// The delay of an event recorded now: whole ms since the last event
// (negative: 0). The last time moves by the stored delay, so truncation
// never accumulates.
int64_t take_delay(SeqRecorder& r, double now) {
    double d = now - r.last_time;
    // Written as a negation so that a NaN difference also gives 0. The last time then stays where
    // it was.
    if (!(d > 0)) return 0;
    auto ms = static_cast<int64_t>(d);
    // With the last time at 100.0, an event at 102.7 stores 2 and moves it to 102.0; the 0.7 left
    // over counts towards the next delay.
    r.last_time += static_cast<double>(ms);
    return ms;
}

void sysex_flush(SeqRecorder& r, Sequence& s) {
    if (r.sysex_fill == 0) return;
    seq_append_after(s, r.sysex_delay, r.sysex_rec, r.sysex_fill);
    // Only the first record of a transfer carries its delay; the following ones get 0.
    r.sysex_delay = 0;
    r.sysex_fill = 0;
    std::memset(r.sysex_rec, 0, sizeof r.sysex_rec);
}

void sysex_put(SeqRecorder& r, Sequence& s, uint8_t byte) {
    r.sysex_rec[r.sysex_fill++] = byte;
    // Flushing at four bytes also keeps the fill index inside sysex_rec. 240 1 2 3 4 247 becomes
    // the records {240, 1, 2, 3} and {4, 247}.
    if (r.sysex_fill == 4 || byte == 0xF7) sysex_flush(r, s);
    if (byte == 0xF7) r.sysex = false;
}

} // namespace

void recorder_reset(SeqRecorder& r, double now) {
    std::memset(&r, 0, sizeof r);
    r.last_time = now;
}

void recorder_byte(SeqRecorder& r, Sequence& s, int byte, double now) {
    if (byte < 0 || byte > 255 || byte == kNullStatus) return;
    auto b = static_cast<uint8_t>(byte);
    if (b >= 0xF8) {
        // Real-time bytes stand alone and may come between the bytes of
        // another message; inside a system-exclusive transfer they are not
        // kept (its records must stay consecutive).
        if (!r.sysex) seq_append_after(s, take_delay(r, now), &b, 1);
        return;
    }
    if (r.sysex) {
        if (b < 0x80 || b == 0xF7) {
            sysex_put(r, s, b);
            return;
        }
        error("seq: unterminated sysex");
        // This closes the transfer and clears r.sysex, so the interrupting status goes on below as
        // the start of a new message.
        sysex_put(r, s, 0xF7);
    }
    if (b >= 0x80) {
        if (r.need > 0 && r.have > 0 && r.have < r.need) error("midiseq: truncated midi message");
        r.have = 0;
        r.need = 0;
        if (b == 0xF0) {
            r.sysex = true;
            // The delay is taken when the 240 arrives. The time the rest of the transfer takes
            // falls into the next event's delay.
            r.sysex_delay = take_delay(r, now);
            r.sysex_fill = 0;
            sysex_put(r, s, b);
            return;
        }
        if (b == 0xF7) return; // an end without a transfer
        r.msg[0] = b;
        r.have = 1;
        r.need = seq_message_length(b);
    } else {
        if (r.need == 0) return; // data without a status
        if (r.have >= r.need) {
            // Running status: a channel message repeats its status.
            if (r.msg[0] >= 0xF0) return;
            // After 144 60 100, a lone 62 restarts at index 1 behind the kept 144 and waits for
            // one more data byte.
            r.have = 1;
        }
        r.msg[r.have++] = b;
    }
    // The delay is measured at the byte that completes the message. One-byte messages such as 246
    // complete on their status.
    if (r.have == r.need) seq_append_after(s, take_delay(r, now), r.msg, r.need);
}

void recorder_close(SeqRecorder& r, Sequence& s) {
    if (!r.sysex) return;
    error("seq: incomplete sysex");
    sysex_put(r, s, 0xF7);
}

// ---------------------------------------------------------------------------
// The text form

bool seq_text_read(const t_atom* atoms, long count, Sequence& s) {
    int64_t prev = 0;
    bool sysex = false;
    long i = 0;
    while (i < count) {
        long start = i;
        while (i < count && atoms[i].kind != A_SEMICOLON) ++i;
        long n = i - start;
        bool ended = i < count;
        ++i;
        if (n == 0 && ended) continue;
        const t_atom* m = atoms + start;
        // A time and one to four bytes. This bound also keeps the copy below inside bytes.
        bool ok = ended && n >= 2 && n <= 5;
        for (long k = 0; ok && k < n; ++k)
            ok = m[k].kind == A_LONG && (k == 0 || (m[k].value.i >= 0 && m[k].value.i <= 255));
        uint8_t bytes[4] = {0, 0, 0, 0};
        int nb = static_cast<int>(n - 1);
        for (int k = 0; ok && k < nb; ++k)
            bytes[k] = static_cast<uint8_t>(m[k + 1].value.i);
        if (ok) {
            if (sysex || bytes[0] == 0xF0) {
                // A system-exclusive record: data bytes, 247 only last.
                for (int k = 0; ok && k < nb; ++k) {
                    // 240 is accepted only as the first byte of a new transfer, not inside an open
                    // one.
                    bool first_status = k == 0 && bytes[0] == 0xF0 && !sysex;
                    bool end = bytes[k] == 0xF7 && k == nb - 1;
                    ok = bytes[k] < 0x80 || first_status || end;
                }
            } else {
                ok = bytes[0] >= 0x80 && bytes[0] != 0xF7 && bytes[0] != kNullStatus &&
                     nb == seq_message_length(bytes[0]);
                for (int k = 1; ok && k < nb; ++k)
                    ok = bytes[k] < 0x80;
            }
        }
        if (!ok) {
            ouchstring("bad MIDI file (truncated)");
            // What was read is kept, so an open transfer gets its 247 before the reading stops.
            if (sysex) {
                uint8_t end = 0xF7;
                seq_append_after(s, 0, &end, 1);
            }
            return false;
        }
        int64_t t = m[0].value.i;
        int64_t delay = t - prev;
        // The reference time never moves back: times 100, 50, 120 give delays 100, 0 (the negative
        // one is raised to 0 on appending) and 20.
        if (t > prev) prev = t;
        if (!seq_append_after(s, delay, bytes, nb)) return false;
        if (bytes[0] == 0xF0 && !sysex) sysex = true;
        // Tested after the opening, so a record such as 240 1 247 opens and closes the transfer at
        // once.
        if (sysex && bytes[nb - 1] == 0xF7) sysex = false;
    }
    if (sysex) {
        uint8_t end = 0xF7;
        seq_append_after(s, 0, &end, 1);
    }
    return true;
}

void seq_text_write(Sequence& s, std::vector<t_atom>& out) {
    t_atom semi;
    semi.kind = A_SEMICOLON;
    semi.value.i = 0;
    int64_t t = 0;
    bool sysex = false;
    for (SeqCursor c = seq_begin(s); !seq_at_end(c); seq_next(s, c)) {
        const SeqEvent& e = seq_event(c);
        t += e.delay;
        uint8_t bytes[4];
        // Taken before sysex is updated; a record beginning with a data byte outside a transfer
        // also starts one.
        bool starts = !sysex && (e.b[0] == 0xF0 || e.b[0] < 0x80);
        int n = seq_record_bytes(e, sysex, bytes);
        if (n == 0) continue; // a null event: its time goes into the next time written
        if (starts || sysex) sysex = bytes[n - 1] != 0xF7;
        // The sum is kept in 64 bits and only the written time is limited, so events past
        // 2147483647 ms share that time.
        out.push_back(atom_long(static_cast<long>(std::min<int64_t>(t, INT32_MAX))));
        for (int k = 0; k < n; ++k)
            out.push_back(atom_long(bytes[k]));
        out.push_back(semi);
    }
}

} // namespace kiv::midi
