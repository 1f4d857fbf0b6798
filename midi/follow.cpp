// follow: a score follower. The score is the note-ons (status 144-159 with
// a nonzero velocity) of a sequence, recorded, read or written as seq does
// (the object is a sequencer: SeqObj first). Incoming pitches are matched
// against the score from the current position, tolerating skipped notes
// (up to the skip limit, or further within the time window) and extra
// notes; skipped notes stay pending for a while and are absorbed if they
// arrive late. docs/architecture.md, "follow", has the rules.
//
// Played bytes (playback and `next`) go through a small parser instead of
// an outlet: the pitch of each note-on message comes out of the right
// outlet. The left outlet gives score indexes. No end-of-playback outlet.
//
// Threads: as seq (seqobj.h). Nothing here allocates.
#include "midi/seqobj.h"

#include "kernel/kernel.h"
#include "kiv/kiv.h"

#include <cstdlib>
#include <cstring>

namespace kiv::midi {

namespace {

constexpr int kPending = 16;

struct Pending {
    int64_t time;
    int pitch;
};

struct Follow {
    SeqObj s;
    bool following;
    long chain_gen;     // the sequence's chain_gen when following began
    SeqCursor pos;      // the next expected note-on (end: past the score)
    long index;         // note-ons passed, -1 before the first
    int64_t score_time; // of pos (ms)
    int64_t ref_time;   // of the last matched note
    long skip;
    long window;
    bool octave;
    Pending pending[kPending];
    int pending_count;
    // The played-bytes parser.
    int parse_status;
    int parse_have;
};

t_method_entry* g_follow = nullptr;

bool is_note_on(const SeqEvent& e) {
    return (e.b[0] & 0xF0) == 0x90 && e.b[2] != 0;
}

bool matches(const Follow* x, int p, int q) {
    return p == q || (x->octave && std::abs(p - q) == 12);
}

// Moves from the position (when step, past it first) to the next note-on,
// adding the delays of the records passed; the index counts the move.
// false when the position was already past the end.
bool advance(Follow* x, bool step) {
    Sequence& s = x->s.seq;
    if (seq_at_end(x->pos)) {
        post("still end of score");
        return false;
    }
    if (step) {
        seq_next(s, x->pos);
        if (!seq_at_end(x->pos)) x->score_time += seq_event(x->pos).delay;
    }
    while (!seq_at_end(x->pos) && !is_note_on(seq_event(x->pos))) {
        seq_next(s, x->pos);
        if (!seq_at_end(x->pos)) x->score_time += seq_event(x->pos).delay;
    }
    ++x->index;
    return true;
}

// Following, on the sequence it began with: a sequence recorded, read or
// rebuilt since ends it (the position pointed into the old chain).
bool following(Follow* x) {
    if (x->following && x->chain_gen != x->s.chain_gen) x->following = false;
    return x->following;
}

// The internal path: a note-on's pitch (velocity 0 included) goes out of
// the right outlet.
void parse_byte(SeqObj* sx, int byte) {
    auto* x = reinterpret_cast<Follow*>(sx);
    if (byte >= 0x80) {
        x->parse_status = byte < 0xF8 ? byte : x->parse_status;
        x->parse_have = 0;
        return;
    }
    if ((x->parse_status & 0xF0) != 0x90) return;
    if (x->parse_have++ == 0) outlet_int(x->s.right, byte);
    if (x->parse_have == 2) x->parse_have = 0; // running status: a next pair
}

void* follow_follow(Follow* x, long n) {
    seqobj_stop(&x->s);
    x->pending_count = 0;
    x->following = true;
    x->chain_gen = x->s.chain_gen;
    x->pos = seq_begin(x->s.seq);
    x->index = -1;
    x->score_time = seq_at_end(x->pos) ? 0 : seq_event(x->pos).delay;
    x->ref_time = 0;
    if (seq_at_end(x->pos)) {
        post("still end of score");
    } else {
        advance(x, false);
        for (long k = 0; k < n; ++k)
            if (!advance(x, true)) break;
    }
    outlet_int(x->s.left, x->index);
    return nullptr;
}

void match(Follow* x, int p) {
    // 1. Pending notes: drop the ones too old, absorb a late one.
    int kept = 0;
    for (int i = 0; i < x->pending_count; ++i)
        if (x->ref_time - x->pending[i].time < x->window) x->pending[kept++] = x->pending[i];
    x->pending_count = kept;
    for (int i = 0; i < x->pending_count; ++i) {
        if (matches(x, p, x->pending[i].pitch)) {
            for (int k = i + 1; k < x->pending_count; ++k)
                x->pending[k - 1] = x->pending[k];
            --x->pending_count;
            return;
        }
    }
    // 2. Scan forward from the expected note.
    SeqCursor pos0 = x->pos;
    long index0 = x->index;
    int64_t time0 = x->score_time;
    Pending noted[kPending];
    int noted_count = 0, noted_next = 0;
    long misses = 0;
    bool limited = false;
    int64_t limit = 0;
    bool found = false;
    while (!seq_at_end(x->pos)) {
        int q = seq_event(x->pos).b[1];
        if (matches(x, p, q)) {
            found = true;
            break;
        }
        ++misses;
        if (misses > x->skip && !limited) {
            limited = true;
            limit = x->score_time + x->window;
        }
        noted[noted_next] = {x->score_time, q};
        noted_next = (noted_next + 1) % kPending;
        if (noted_count < kPending) ++noted_count;
        // Next note-on, without the end-of-score message.
        Sequence& s = x->s.seq;
        seq_next(s, x->pos);
        if (!seq_at_end(x->pos)) x->score_time += seq_event(x->pos).delay;
        while (!seq_at_end(x->pos) && !is_note_on(seq_event(x->pos))) {
            seq_next(s, x->pos);
            if (!seq_at_end(x->pos)) x->score_time += seq_event(x->pos).delay;
        }
        ++x->index;
        if (misses > x->skip && x->score_time > limit) break;
    }
    if (!found) {
        // 4. An extra note changes nothing.
        x->pos = pos0;
        x->index = index0;
        x->score_time = time0;
        return;
    }
    // 3. A match: the skipped notes become pending, before the old ones.
    x->ref_time = x->score_time;
    Pending merged[kPending];
    int m = 0;
    for (int i = 0; i < noted_count && m < kPending; ++i)
        merged[m++] = noted[i];
    for (int i = 0; i < x->pending_count && m < kPending; ++i)
        merged[m++] = x->pending[i];
    for (int i = 0; i < m; ++i)
        x->pending[i] = merged[i];
    x->pending_count = m;
    advance(x, true);
    long last = x->index;
    for (long i = index0 + 1; i <= last; ++i)
        outlet_int(x->s.left, i);
}

void* follow_int(Follow* x, long pitch) {
    if (x->s.recording) {
        double now = 0;
        clock_getftime(&now);
        int p = static_cast<int>(pitch) & 0x7F;
        recorder_byte(x->s.rec, x->s.seq, 0x90, now);
        recorder_byte(x->s.rec, x->s.seq, p, now);
        recorder_byte(x->s.rec, x->s.seq, 60, now);
        return nullptr;
    }
    if (following(x)) match(x, static_cast<int>(pitch));
    return nullptr;
}

void* follow_float(Follow* x, double pitch) {
    return follow_int(x, truncate_float(pitch));
}

void* follow_next(Follow* x) {
    if (!following(x)) {
        post("next: need to turn on follow");
        return nullptr;
    }
    x->pending_count = 0;
    if (seq_at_end(x->pos)) {
        post("end of score");
        return nullptr;
    }
    const SeqEvent e = seq_event(x->pos);
    x->parse_have = 0;
    parse_byte(&x->s, e.b[0]);
    parse_byte(&x->s, e.b[1]);
    parse_byte(&x->s, e.b[2]);
    advance(x, true);
    x->ref_time = 0;
    outlet_int(x->s.left, x->index);
    return nullptr;
}

void* follow_ignore(Follow*, t_symbol*, long, t_atom*) {
    return nullptr;
}

void* follow_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<Follow*>(newobject(g_follow));
    if (!x) return nullptr;
    seqobj_init(&x->s, "follow");
    x->s.right = intout(x);
    x->s.left = intout(x);
    x->s.emit = parse_byte;
    x->s.ended = nullptr;
    x->index = -1;
    x->skip = 2;
    x->window = 150;
    long i = 0;
    if (i < argc && argv[i].kind == A_SYMBOL && std::strcmp(argv[i].value.sym->name, "-o") == 0) {
        x->octave = true;
        ++i;
    }
    if (i < argc) {
        if (argv[i].kind != A_SYMBOL) {
            error("follow: bad filename");
        } else {
            x->s.filename = argv[i].value.sym;
            if (x->s.filename->name[0] && !seqobj_read_file(&x->s, x->s.filename->name))
                error("follow: couldn't read %s", x->s.filename->name);
        }
        ++i;
    }
    if (i < argc) {
        if (argv[i].kind != A_LONG)
            error("follow: third arg needs an integer");
        else
            x->skip = argv[i].value.i < 0 ? 0 : argv[i].value.i;
        ++i;
    }
    if (i < argc) {
        if (argv[i].kind != A_LONG)
            error("follow: fourth arg needs an integer");
        else
            x->window = argv[i].value.i;
    }
    x->pos = seq_begin(x->s.seq);
    return x;
}

void follow_free(Follow* x) {
    seqobj_free(&x->s);
}

} // namespace

void register_follow() {
    if (g_follow) return;
    g_follow = class_define({
        .name = "follow",
        .ctor = as_method(follow_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(follow_free),
        .size = sizeof(Follow),
        .methods = {{"int", as_method(follow_int), {A_LONG}},
                    {"float", as_method(follow_float), {A_FLOAT}},
                    {"follow", as_method(follow_follow), {A_DEFAULT_LONG}},
                    {"next", as_method(follow_next)},
                    {"bang", as_method(seqobj_bang)},
                    {"start", as_method(seqobj_start), {A_DEFAULT_LONG}},
                    {"tick", as_method(seqobj_tick)},
                    {"stop", as_method(seqobj_stop)},
                    {"delay", as_method(seqobj_delay), {A_LONG}},
                    {"record", as_method(seqobj_record)},
                    {"append", as_method(seqobj_append)},
                    {"hook", as_method(seqobj_hook), {A_FLOAT}},
                    {"read", as_method(seqobj_read), {A_DEFAULT_SYMBOL}},
                    {"write", as_method(seqobj_write), {A_DEFAULT_SYMBOL}},
                    {"dump", as_method(seqobj_dump), {A_DEFAULT_SYMBOL}},
                    {"print", as_method(seqobj_print)},
                    {"ext", as_method(seqobj_ext), {A_LONG}},
                    {"assist", as_method(follow_ignore), {A_UNTYPED}}},
    });
}

} // namespace kiv::midi
