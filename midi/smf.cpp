// Standard MIDI files: reading formats 0 and 1 into a sequence, writing
// format 0.
//
// Reading walks the tracks in place (no copy of the file's events): each
// track has a cursor (position, running status, absolute tick of its next
// event), and the cursors are merged by a heap on (tick, track number), so
// a format-1 file becomes one sequence in time order, events at the same
// tick keeping track order. Ticks become milliseconds at the tempo in force
// (initially 120 beats per minute; a tempo event of any track changes it
// from its tick on), with the fractional part carried in 1/1024 ms. With a
// time-code division the ticks are frames x ticks per frame per second and
// tempo events change nothing.
//
// Damaged files read what can be read: a chunk whose length goes past the
// end of the file is read up to the end ("seq: %s: chunk past the end of
// the file"); a track without its end event ends with its chunk; a
// variable-length number longer than four bytes, a data byte without a
// running status or an event cut by the end of its chunk ends that track
// with an error; unknown chunks are skipped. Whole-file refusals: no
// "MThd" header or a header length other than 6, a division of 0 ("%s: bad
// midi file"), format 2 ("%s: sorry, I take single-track files only"), no
// track ("%s: no track"). A sequence reaching kSeqMaxEvents records stops
// the reading there (seq_append's error).
#include "midi/seqdata.h"

#include "kiv/post.h"

#include <algorithm>
#include <cstring>
#include <queue>

namespace kiv::midi {

namespace {

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

struct Track {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t tick;
    uint8_t running;
    bool done;
};

// A variable-length number: at most four bytes. false at a longer number
// or the end of the chunk.
bool read_vlq(const uint8_t*& p, const uint8_t* end, uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end) return false;
        uint8_t b = *p++;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

class Reader {
public:
    Reader(Sequence& s, const char* display, const uint8_t* base) : s_(s), display_(display), base_(base) {}

    // Reads the delta before the track's next event; false when the track
    // has ended.
    bool prime(Track& t) {
        if (t.done) return false;
        if (t.p >= t.end) {
            t.done = true;
            return false;
        }
        uint32_t d = 0;
        const uint8_t* at = t.p;
        if (!read_vlq(t.p, t.end, d)) {
            bad(at, t.p >= t.end ? "event cut by the end of its track" : "variable-length number longer than four bytes");
            t.done = true;
            return false;
        }
        t.tick += d;
        return true;
    }

    // Reads the event the track's cursor is at (its delta already read);
    // false when the whole reading must stop (the sequence is full).
    bool event(Track& t) {
        const uint8_t* at = t.p;
        if (t.p >= t.end) {
            t.done = true;
            return true;
        }
        uint8_t st = *t.p;
        if (st < 0x80) {
            if (!t.running) {
                bad(at, "data byte without a running status");
                t.done = true;
                return true;
            }
            st = t.running;
        } else {
            ++t.p;
        }
        advance_to(t.tick);
        if (st == 0xFF) {
            if (t.p >= t.end) return cut(t, at);
            uint8_t type = *t.p++;
            uint32_t len = 0;
            const uint8_t* lp = t.p;
            if (!read_vlq(t.p, t.end, len)) {
                bad(lp, "variable-length number longer than four bytes");
                t.done = true;
                return true;
            }
            if (len > static_cast<size_t>(t.end - t.p)) return cut(t, at);
            const uint8_t* data = t.p;
            t.p += len;
            if (type == 0x2F) {
                t.done = true;
                return true;
            }
            if (type == 0x51 && len >= 3) {
                uint32_t tempo = (uint32_t(data[0]) << 16) | (uint32_t(data[1]) << 8) | data[2];
                if (!smpte_) num_ = uint64_t(tempo ? tempo : 1) * 1024;
                return true;
            }
            // Other meta events: a null event keeps their time.
            if (pending_ms_ > 0) return put(&kNullStatus, 1);
            return true;
        }
        if (st == 0xF0 || st == 0xF7) {
            uint32_t len = 0;
            const uint8_t* lp = t.p;
            if (!read_vlq(t.p, t.end, len)) {
                bad(lp, t.p >= t.end ? "event cut by the end of its track" : "variable-length number longer than four bytes");
                t.done = true;
                return true;
            }
            if (len > static_cast<size_t>(t.end - t.p)) return cut(t, at);
            const uint8_t* data = t.p;
            t.p += len;
            return sysex(st, data, len);
        }
        if (st >= 0xF1) {
            // No such event in a file: the status cannot be skipped safely.
            bad(at, "system message in a track");
            t.done = true;
            return true;
        }
        t.running = st;
        int n = seq_message_length(st);
        if (static_cast<long>(t.end - t.p) < n - 1) return cut(t, at);
        uint8_t msg[3] = {st, 0, 0};
        for (int k = 1; k < n; ++k) {
            msg[k] = *t.p++;
            if (msg[k] >= 0x80) {
                bad(t.p - 1, "status byte inside a message");
                t.done = true;
                return true;
            }
        }
        return put(msg, n);
    }

    bool full() const { return stopped_; }

    // ms x 1024 per tick is num_ / den_: tempo x 1024 / (ticks per
    // quarter x 1000), or with a time-code division 1000 x 1024 / (frames
    // per second x ticks per frame), 29 frames standing for 29.97.
    void set_division(uint16_t division) {
        if (division & 0x8000) {
            int frames = -static_cast<int8_t>(division >> 8);
            int per_frame = division & 0xFF;
            num_ = uint64_t(1000) * 100 * 1024;
            den_ = uint64_t(frames == 29 ? 2997 : 100 * frames) * per_frame;
            smpte_ = true;
        } else {
            num_ = uint64_t(500000) * 1024;
            den_ = uint64_t(division) * 1000;
        }
    }

    // Closes a system-exclusive transfer left open at the end.
    void finish() {
        if (in_sysex_) sysex_byte(0xF7);
        flush_sysex();
    }

private:
    void bad(const uint8_t* at, const char* what) {
        error("seq: %s: %s at byte %ld", display_, what, static_cast<long>(at - base_));
    }
    bool cut(Track& t, const uint8_t* at) {
        bad(at, "event cut by the end of its track");
        t.done = true;
        return true;
    }

    // Turns the ticks from the last event to tick into pending ms.
    void advance_to(uint64_t tick) {
        uint64_t d = tick - tick_;
        tick_ = tick;
        if (d == 0) return;
        // A delta is below 2^28 ticks except across a merge of tracks (up
        // to 2^44 with 65535 of them); 64 bits hold d x tempo x 1024 below
        // 2^28, larger spans go in parts.
        while (d > 0) {
            uint64_t part = std::min<uint64_t>(d, uint64_t(1) << 28);
            d -= part;
            uint64_t fixed = part * num_ / den_ + frac_;
            frac_ = static_cast<uint32_t>(fixed & 1023);
            pending_ms_ += fixed >> 10;
        }
        // Beyond 2^50 ms the time no longer matters.
        if (pending_ms_ > (uint64_t(1) << 50)) pending_ms_ = uint64_t(1) << 50;
    }

    bool put(const uint8_t* bytes, int n) {
        if (in_sysex_) {
            sysex_byte(0xF7);
            flush_sysex();
        }
        // A delay too long for the sequence's limit is cut (2^62 ms would
        // otherwise make 70 billion null events).
        int64_t d = static_cast<int64_t>(std::min<uint64_t>(pending_ms_, (uint64_t(65535) * 65536)));
        pending_ms_ = 0;
        if (!seq_append_after(s_, d, bytes, n)) {
            stopped_ = true;
            return false;
        }
        return true;
    }

    // A record's delay is the time pending when its first byte comes: a
    // continuation arriving later delays the records it starts, never the
    // bytes already received.
    void sysex_byte(uint8_t b) {
        if (fill_ == 0) {
            rec_delay_ = static_cast<int64_t>(std::min<uint64_t>(pending_ms_, (uint64_t(65535) * 65536)));
            pending_ms_ = 0;
        }
        rec_[fill_++] = b;
        if (fill_ == 4 || b == 0xF7) flush_sysex();
        if (b == 0xF7) in_sysex_ = false;
    }
    void flush_sysex() {
        if (fill_ == 0) return;
        if (!seq_append_after(s_, rec_delay_, rec_, fill_)) stopped_ = true;
        std::memset(rec_, 0, sizeof rec_);
        fill_ = 0;
    }

    // A system-exclusive event (240: a new message; 247: the continuation
    // of one, or outside one a message sent as it is).
    bool sysex(uint8_t st, const uint8_t* data, uint32_t len) {
        if (st == 0xF7 && !in_sysex_) {
            // An escape: whole messages; only a complete one is kept.
            if (len == 0) return true;
            uint8_t s0 = data[0];
            if (s0 >= 0x80 && s0 != 0xF0 && s0 != 0xF7 && s0 != kNullStatus &&
                static_cast<uint32_t>(seq_message_length(s0)) == len)
                return put(data, static_cast<int>(len));
            if (s0 != 0xF0) return true;
            st = 0xF0;
            ++data;
            --len;
        }
        if (st == 0xF0) {
            if (in_sysex_) {
                sysex_byte(0xF7);
                if (stopped_) return false;
            }
            in_sysex_ = true;
            sysex_byte(0xF0);
        }
        for (uint32_t k = 0; k < len && in_sysex_ && !stopped_; ++k) {
            uint8_t b = data[k];
            if (b >= 0x80 && b != 0xF7) continue; // no status inside the data
            sysex_byte(b);
        }
        return !stopped_;
    }

    Sequence& s_;
    const char* display_;
    const uint8_t* base_;
    uint64_t num_ = uint64_t(500000) * 1024; // 120 bpm
    uint64_t den_ = 96 * 1000;                // 96 ticks per quarter note
    bool smpte_ = false;
    uint64_t tick_ = 0;
    uint32_t frac_ = 0;
    uint64_t pending_ms_ = 0;
    bool in_sysex_ = false;
    uint8_t rec_[4] = {0, 0, 0, 0};
    int fill_ = 0;
    int64_t rec_delay_ = 0;
    bool stopped_ = false;
};


} // namespace

bool smf_read(const uint8_t* data, size_t n, bool headerless, Sequence& s, const char* display) {
    Reader r(s, display, data);
    std::vector<Track> tracks;
    int format = 0;
    if (headerless) {
        tracks.push_back({data, data + n, 0, 0, false});
    } else {
        if (n < 14 || std::memcmp(data, "MThd", 4) != 0 || be32(data + 4) != 6) {
            error("%s: bad midi file", display);
            return false;
        }
        format = be16(data + 8);
        uint16_t ntracks = be16(data + 10);
        uint16_t division = be16(data + 12);
        if (format > 1) {
            error("%s: sorry, I take single-track files only", display);
            return false;
        }
        if (division == 0 || ((division & 0x8000) && (division & 0xFF) == 0)) {
            error("%s: bad midi file", display);
            return false;
        }
        r.set_division(division);
        size_t pos = 14;
        bool past_end = false;
        while (pos + 8 <= n) {
            uint32_t len = be32(data + pos + 4);
            size_t begin = pos + 8;
            size_t end = begin + len;
            if (len > n - begin) {
                end = n;
                past_end = true;
            }
            if (std::memcmp(data + pos, "MTrk", 4) == 0 && (format == 1 || tracks.empty()))
                tracks.push_back({data + begin, data + end, 0, 0, false});
            pos = end;
        }
        if (past_end) error("seq: %s: chunk past the end of the file", display);
        if (tracks.empty() || (format == 1 && ntracks == 0)) {
            error("%s: no track", display);
            return false;
        }
    }
    post("seq: reading: %s", display);
    seq_clear(s);

    // The heap holds (tick, track) of every track with an event to read.
    using Key = std::pair<uint64_t, size_t>;
    std::priority_queue<Key, std::vector<Key>, std::greater<Key>> heap;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (r.prime(tracks[i])) heap.push({tracks[i].tick, i});
    while (!heap.empty()) {
        size_t i = heap.top().second;
        heap.pop();
        Track& t = tracks[i];
        // The track goes on while its next event still comes first.
        bool more = true;
        for (;;) {
            if (!r.event(t)) {
                more = false;
                break;
            }
            if (!r.prime(t)) break;
            if (!heap.empty() && Key{t.tick, i} > heap.top()) {
                heap.push({t.tick, i});
                break;
            }
        }
        if (!more) break;
    }
    if (!r.full()) r.finish();
    return true;
}

void smf_write(Sequence& s, std::vector<uint8_t>& out) {
    static const uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                     'M', 'T', 'r', 'k', 0, 0, 0, 0};
    out.assign(header, header + sizeof header);
    // Ticks are taken from the absolute time, rounded to the nearest, so
    // rounding never accumulates: tick = ms x 0.192 = ms x 24 / 125.
    uint64_t ms = 0;
    uint64_t written = 0; // absolute tick of the last event written
    auto delta = [&]() {
        uint64_t tick = (ms * 24 + 62) / 125;
        uint64_t d = tick - written;
        written = tick;
        return static_cast<uint32_t>(std::min<uint64_t>(d, 0x0FFFFFFF));
    };
    bool sysex = false;
    std::vector<uint8_t> chunk;
    bool first_chunk = true;
    auto flush_sysex = [&]() {
        if (chunk.empty()) return;
        smf_put_vlq(out, delta());
        out.push_back(first_chunk ? 0xF0 : 0xF7);
        smf_put_vlq(out, static_cast<uint32_t>(chunk.size()));
        out.insert(out.end(), chunk.begin(), chunk.end());
        chunk.clear();
        first_chunk = false;
    };
    for (SeqCursor c = seq_begin(s); !seq_at_end(c); seq_next(s, c)) {
        const SeqEvent& e = seq_event(c);
        uint8_t bytes[4];
        bool starts = !sysex && (e.b[0] == 0xF0 || e.b[0] < 0x80);
        if (sysex && e.delay > 0) flush_sysex(); // a transfer paused: continue it in a new event
        ms += e.delay;
        int n = seq_record_bytes(e, sysex, bytes);
        if (n == 0) continue; // a null event: its time goes into the next delta
        if (starts) {
            sysex = true;
            first_chunk = true;
            chunk.clear();
        }
        if (sysex) {
            int k = (starts && bytes[0] == 0xF0) ? 1 : 0; // the 240 is the event's status
            chunk.insert(chunk.end(), bytes + k, bytes + n);
            if (bytes[n - 1] == 0xF7) {
                flush_sysex();
                sysex = false;
            }
            continue;
        }
        smf_put_vlq(out, delta());
        if (bytes[0] >= 0xF0) {
            // System messages have no event of their own in a file: they
            // go as an escape (247, count, bytes).
            out.push_back(0xF7);
            smf_put_vlq(out, static_cast<uint32_t>(n));
        }
        out.insert(out.end(), bytes, bytes + n);
    }
    if (sysex) {
        chunk.push_back(0xF7);
        flush_sysex();
    }
    smf_put_vlq(out, delta());
    out.push_back(0xFF);
    out.push_back(0x2F);
    out.push_back(0);
    uint32_t len = static_cast<uint32_t>(out.size() - sizeof header);
    std::vector<uint8_t> lenbytes;
    smf_put32(lenbytes, len);
    std::copy(lenbytes.begin(), lenbytes.end(), out.begin() + 18);
}

void smf_put_vlq(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7)
        buf[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n)
        out.push_back(buf[--n]);
}

void smf_put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

} // namespace kiv::midi
