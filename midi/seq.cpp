// seq: records MIDI bytes with their timing, plays them back at a speed or
// driven by external ticks, reads and writes standard MIDI files and the
// text form. The object's state and methods are shared with follow
// (seqobj.h); docs/architecture.md, "seq", describes the behaviour.
//
// Playback re-entrancy: played bytes and the end bang go out while the
// clock function walks the sequence, and what they cause may stop, restart
// or clear the sequence. Every such change bumps the generation, and the
// walk stops as soon as it sees a new one, so it never reads a cursor into
// blocks that were freed.
#include "midi/seqobj.h"

#include "documents/documents.h"
#include "files/files.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "toolbox/wholefile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kiv::midi {

namespace {

// Turns incoming bytes into a timed chain of records and sends them back out through one clock,
// with conversion to and from files. The seqobj_ functions hold the behaviour shared with follow,
// and an object supplies its own emit and ended callbacks for what playback produces. Starting
// sets a cursor, the absolute time of the record under it and a delay factor where 1024 is the
// recorded speed; seq_clock then advances from these, and in external-tick mode seqobj_tick keeps
// recomputing the factor. Whatever replaces the chain must call halt first. File requests are
// deferred, and a read goes through find_file or a dialog, then read_bytes, then the parser chosen
// in read_found.
constexpr t_fourcc kMidiType = KIV_FOURCC('M', 'i', 'd', 'i');
constexpr t_fourcc kTextType = KIV_FOURCC('T', 'E', 'X', 'T');
// The older headerless sequence file (a bare track): read, never written.
constexpr t_fourcc kHeaderlessType = KIV_FOURCC('M', 'S', 'e', 'q');

// Null until register_seq has run; seq_new passes it to newobject, so registration has to come
// first.
t_method_entry* g_seq = nullptr;

// Accepts the assist message and does nothing with it.
void* seq_ignore(SeqObj*, t_symbol*, long, t_atom*) {
    return nullptr;
}

// ---------------------------------------------------------------------------
// Playback

void stop_clock(SeqObj* x) {
    clock_unset(x->clock);
}

// Schedules the next record, whose sequence time is x->seq_time and delay
// d (> 0): after d x factor / 1024 ms in normal mode; in external-tick mode
// only when it falls due before the next expected tick (the next tick
// schedules it otherwise).
void schedule_next(SeqObj* x, long d) {
    // A factor of 512, from a start speed of 2048, turns a recorded delay of 500 into 500 x 512 /
    // 1024 = 250 ms. The product is taken in 64 bits before the division.
    if (!x->ext_mode) {
        clock_delay(x->clock, static_cast<long>((static_cast<int64_t>(d) * x->factor) / 1024));
        return;
    }
    // A negative next_tick means that no tick interval has been measured since the start, so there
    // is no tempo to convert with yet. The second tick sets the clock itself.
    if (x->next_tick < 0) return;
    double due = x->tick_time +
                 static_cast<double>(((x->seq_time - x->tick_pos) * x->factor) / 1024);
    // Leaving the record to the tick lets it be timed with the tempo measured then, not with the
    // present one.
    if (due >= x->next_tick) return;
    double now = 0;
    clock_getftime(&now);
    // Playing earlier records may have taken the time past the due moment; the negative wait then
    // becomes 0.
    clock_fdelay(x->clock, std::max(0.0, due - now));
}

// The state is settled before the callback runs, because the end signal may start the sequence
// again. Callers return at once afterwards, so they don't disturb a playback begun that way.
void finish_playing(SeqObj* x) {
    x->playing = false;
    ++x->generation;
    if (x->ended) x->ended(x);
}

// The clock function: plays the current record and every following one
// with delay 0, then schedules the next.
void* seq_clock(SeqObj* x) {
    if (!x->playing) return nullptr;
    // Remembered so that the loop can tell whether an emitted byte caused a stop, a restart or a
    // new chain.
    long gen = x->generation;
    for (;;) {
        if (seq_at_end(x->cur)) {
            finish_playing(x);
            return nullptr;
        }
        const SeqEvent e = seq_event(x->cur);
        uint8_t bytes[4];
        // Outside a system-exclusive message, a record that begins with 0xF0 or with a plain data
        // byte opens one. This has to be decided before play_sysex is updated below.
        bool starts = !x->play_sysex && (e.b[0] == 0xF0 || e.b[0] < 0x80);
        int n = seq_record_bytes(e, x->play_sysex, bytes);
        // A long message spans several records: one holding F0 43 10 01 sets the flag, and it
        // stays set until a record's last byte is F7. A record that yields no bytes leaves the
        // flag as it was.
        if (n > 0 && (starts || x->play_sysex)) x->play_sysex = bytes[n - 1] != 0xF7;
        // The cursor moves on before any byte goes out, so nothing has to step it from the old
        // record after the outside world has run.
        seq_next(x->seq, x->cur);
        for (int k = 0; k < n; ++k) {
            x->emit(x, bytes[k]);
            // Checked after each byte, not after each record: x->cur may by now belong to another
            // playback or to freed blocks, so it isn't touched again.
            if (x->generation != gen) return nullptr;
        }
        if (seq_at_end(x->cur)) {
            finish_playing(x);
            return nullptr;
        }
        long d = seq_event(x->cur).delay;
        if (d != 0) {
            // seq_time stays the absolute sequence time of the record under the cursor, which
            // external-tick mode compares with the tick position.
            x->seq_time += d;
            schedule_next(x, d);
            return nullptr;
        }
    }
}

// The emit callback of seq: one integer per byte.
void emit_byte(SeqObj* x, int byte) {
    outlet_int(x->left, byte);
}

// The ended callback of seq, called when playback runs off the end and not when it is stopped.
void ended_bang(SeqObj* x) {
    outlet_bang(x->right);
}

// Stops playback and recording (an unfinished system-exclusive message
// being recorded is closed).
void halt(SeqObj* x) {
    // Must come before the recording flag and the recorder's state are reset, since it may still
    // add to the sequence.
    if (x->recording) recorder_close(x->rec, x->seq);
    x->recording = false;
    x->playing = false;
    // Ends a seq_clock walk that is in progress further up the call stack; unsetting the clock
    // alone would only prevent the next one.
    ++x->generation;
    stop_clock(x);
}

// ---------------------------------------------------------------------------
// Files

bool ends_with_caseless(const std::string& s, const char* suffix) {
    // Only the name is folded to lower case, so the suffix must be given in lower case.
    size_t n = std::strlen(suffix);
    // Keeps the index s.size() - n from wrapping below zero for names shorter than the suffix.
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

// "Song.MID" counts as a MIDI name, "song.mid.txt" does not.
bool is_midi_name(const std::string& name) {
    return ends_with_caseless(name, ".mid") || ends_with_caseless(name, ".midi") ||
           ends_with_caseless(name, ".smf");
}

// Finds a file: in the object's folder first, then along the search path.
bool find_file(SeqObj* x, const char* name, std::string& posix, t_fourcc& type) {
    // Refusing over-long names here means the copy into buf below is never cut short.
    if (!name || !*name || std::strlen(name) >= KIV_MAX_FILENAME_CHARS) return false;
    const t_fourcc types[3] = {kMidiType, kTextType, kHeaderlessType};
    struct stat st;
    if (x->folder && files::full_path(x->folder, name, posix) == 0 &&
        stat(posix.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Only a regular file is accepted from the object's folder; a directory of that name falls
        // through to the search path.
        type = files::type_of_file(posix, name, types, 3, true);
        return true;
    }
    char buf[KIV_MAX_FILENAME_CHARS];
    std::snprintf(buf, sizeof buf, "%s", name);
    t_path path = 0;
    t_fourcc t = 0;
    if (locatefile_extended(buf, &path, &t, nullptr, 0) != 0) return false;
    if (files::full_path(path, buf, posix) != 0) return false;
    type = files::type_of_file(posix, buf, types, 3, true);
    return true;
}

// The size is checked before loading, so a huge file is refused without being read into memory. If
// stat fails, the read that follows reports the error.
bool read_bytes(const std::string& posix, const char* display, std::string& data) {
    struct stat st;
    if (stat(posix.c_str(), &st) == 0 && st.st_size > kSeqMaxFile) {
        error("%s: file too large (more than %ld bytes)", display, kSeqMaxFile);
        return false;
    }
    if (tb::ReadRegularFile(posix.c_str(), data) != 0) {
        error("%s: can't open", display);
        return false;
    }
    return true;
}

bool read_text_form(SeqObj* x, const std::string& data, const char* display) {
    post("seq: reading %s", display);
    t_binbuf* b = binbuf_new();
    if (!b) {
        error("%s: read failed", display);
        return false;
    }
    char* text = const_cast<char*>(data.data());
    if (binbuf_text(b, &text, static_cast<long>(data.size())) != 0) {
        freeobject(reinterpret_cast<t_object*>(b));
        error("%s: read failed", display);
        return false;
    }
    // The atoms are copied out so that the binbuf can be freed before parsing.
    std::vector<t_atom> atoms;
    long ai = 0, vi = 0;
    t_atom a;
    while (binbuf_getatom(b, &ai, &vi, &a) == 0)
        atoms.push_back(a);
    freeobject(reinterpret_cast<t_object*>(b));
    // Cleared only once the text has been converted, so a failure above leaves the old sequence in
    // place.
    seq_clear(x->seq);
    seq_text_read(atoms.data(), static_cast<long>(atoms.size()), x->seq);
    return true;
}

// Reads posix (found as name) into the sequence by its content and type.
bool read_found(SeqObj* x, const std::string& posix, t_fourcc type, const char* display) {
    std::string data;
    // Comes before halt, so a file that can't be loaded leaves playback, recording and the
    // sequence as they were.
    if (!read_bytes(posix, display, data)) return false;
    halt(x);
    // Bumped for every file that loads, even one whose type is refused below.
    ++x->chain_gen;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // The content outranks the type: a file that starts with "MThd" is read as a MIDI file even if
    // it is typed as text. Without that header, "a.mid" typed as text goes to the text reader,
    // because the name counts only when the type is not text.
    bool header = data.size() >= 4 && std::memcmp(bytes, "MThd", 4) == 0;
    if (header || type == kMidiType || (type != kTextType && is_midi_name(posix)))
        return smf_read(bytes, data.size(), false, x->seq, display);
    if (type == kHeaderlessType) {
        post("seq: reading: %s", display);
        seq_clear(x->seq);
        return smf_read(bytes, data.size(), true, x->seq, display);
    }
    if (type == kTextType) return read_text_form(x, data, display);
    error("%s: not a MIDI file", display);
    return false;
}

// Runs from the deferred read message. An empty or null name opens the dialog, and cancelling that
// returns without a message.
void* seq_doread(SeqObj* x, t_symbol* name, long, t_atom*) {
    std::string posix;
    t_fourcc type = 0;
    char buf[KIV_MAX_FILENAME_CHARS] = "";
    if (name && name->name[0]) {
        if (!find_file(x, name->name, posix, type)) {
            error("%s: can't open", name->name);
            return nullptr;
        }
        std::snprintf(buf, sizeof buf, "%s", name->name);
    } else {
        t_path path = 0;
        const t_fourcc types[3] = {kHeaderlessType, kMidiType, kTextType};
        if (open_dialog(buf, &path, &type, types, 3) != 0) return nullptr;
        if (files::full_path(path, buf, posix) != 0) {
            error("%s: can't open", buf);
            return nullptr;
        }
    }
    read_found(x, posix, type, buf);
    return nullptr;
}

// With a name, the target is the object's folder, or the default path if it has none, and the
// search path is not consulted. The name's ending then picks the format: "a.mid" gives a MIDI
// file, "a.txt" the text form.
void* seq_dowrite(SeqObj* x, t_symbol* name, long, t_atom*) {
    std::string posix;
    char buf[KIV_MAX_FILENAME_CHARS] = "";
    t_fourcc type = 0;
    if (name && name->name[0]) {
        std::snprintf(buf, sizeof buf, "%s", name->name);
        if (files::full_path(x->folder ? x->folder : path_getdefault(), buf, posix) != 0) {
            error("%s: can't create", buf);
            return nullptr;
        }
        type = is_midi_name(buf) ? kMidiType : kTextType;
    } else {
        std::snprintf(buf, sizeof buf, "%s", "Untitled.mid");
        t_path path = 0;
        const t_fourcc types[2] = {kMidiType, kTextType};
        if (saveasdialog_extended(buf, &path, &type, types, 2) != 0) return nullptr;
        if (files::full_path(path, buf, posix) != 0) {
            error("%s: can't create", buf);
            return nullptr;
        }
        // The dialog may hand back some other type; the name decides then, as it does for a named
        // write.
        if (type != kMidiType && type != kTextType) type = is_midi_name(buf) ? kMidiType : kTextType;
    }
    post("writing: %s", buf);
    std::string bytes;
    if (type == kMidiType) {
        std::vector<uint8_t> out;
        smf_write(x->seq, out);
        bytes.assign(out.begin(), out.end());
    } else {
        std::vector<t_atom> atoms;
        seq_text_write(x->seq, atoms);
        t_binbuf* b = binbuf_new();
        t_handle h = newhandle(0);
        long len = 0;
        // Each step runs only if the one before succeeded, and both objects are freed below
        // whichever one failed.
        bool ok = b && h && binbuf_append_atoms(b, static_cast<long>(atoms.size()), atoms.data()) &&
                  binbuf_totext(b, h, &len) == 0;
        if (ok) bytes.assign(*h, static_cast<size_t>(len));
        if (h) disposhandle(h);
        if (b) freeobject(reinterpret_cast<t_object*>(b));
        if (!ok) {
            error("%s: can't create", buf);
            return nullptr;
        }
    }
    // The whole content is built in memory first, so a failed conversion returns before the
    // existing file is touched.
    if (tb::ReplaceFile(posix.c_str(), bytes.data(), bytes.size()) != 0) error("%s: can't create", buf);
    return nullptr;
}

// Shows a file's raw bytes without parsing them; the object's own sequence and playback are not
// involved.
void* seq_dodump(SeqObj* x, t_symbol* name, long, t_atom*) {
    std::string posix;
    t_fourcc type = 0;
    char buf[KIV_MAX_FILENAME_CHARS] = "";
    if (name && name->name[0]) {
        std::snprintf(buf, sizeof buf, "%s", name->name);
        if (!find_file(x, buf, posix, type)) {
            error("%s: can't open", buf);
            return nullptr;
        }
    } else {
        t_path path = 0;
        const t_fourcc types[2] = {kHeaderlessType, kMidiType};
        if (open_dialog(buf, &path, &type, types, 2) != 0) return nullptr;
        if (files::full_path(path, buf, posix) != 0) {
            error("%s: can't open", buf);
            return nullptr;
        }
    }
    std::string data;
    if (!read_bytes(posix, buf, data)) return nullptr;
    // No text window here: the bytes go to the console, 16 to a line.
    post("%s:", buf);
    std::string line;
    for (size_t i = 0; i < data.size(); ++i) {
        line += std::to_string(static_cast<unsigned char>(data[i]));
        line += ' ';
        // The second condition flushes a short last line: 20 bytes print as a line of 16 and a
        // line of 4.
        if (i % 16 == 15 || i + 1 == data.size()) {
            post("%s", line.c_str());
            line.clear();
        }
    }
    return nullptr;
}

// Multiplies every delay by f (rebuilding the chain: longer delays split
// into null events).
void scale_delays(SeqObj* x, double f) {
    // Zero, negative and NaN factors all become 0, which makes every record follow at once.
    if (!(f > 0) || std::isnan(f)) f = 0;
    // Built beside the old chain because a scaled delay may need more records or fewer than
    // before. The caller must have halted playback, since the old blocks are freed below.
    Sequence tmp;
    seq_init(tmp);
    int64_t carry = 0; // null delays folded into the next record
    for (SeqCursor c = seq_begin(x->seq); !seq_at_end(c); seq_next(x->seq, c)) {
        const SeqEvent& e = seq_event(c);
        double scaled = std::floor(static_cast<double>(e.delay) * f);
        // The cap keeps the conversion to an integer in range for huge factors.
        int64_t d = scaled > 4.0e15 ? static_cast<int64_t>(4.0e15) : static_cast<int64_t>(scaled);
        // With factor 0.5, a null of 60000 followed by an event with delay 10000 gives a carry of
        // 30000 and then one event at 35000. With factor 2 the event would get 140000, more than
        // one record's 16-bit delay holds.
        d += carry;
        carry = 0;
        if (e.b[0] == kNullStatus) {
            // Nulls only carry time: kept as long as they carry some.
            carry = d;
            continue;
        }
        // When a record can't be appended the rest is dropped, and the sequence ends at that
        // point.
        if (!seq_append_after(tmp, d, e.b, 4)) break;
    }
    // Time after the last real event is kept as a closing null record, so the end still comes
    // after that pause.
    if (carry > 0) {
        uint8_t null = kNullStatus;
        seq_append_after(tmp, carry, &null, 1);
    }
    seq_clear(x->seq);
    // Move tmp into the object's sequence: the first block is copied, the
    // rest of the chain taken over.
    x->seq = tmp;
    // A chain that fits in one block has its last pointer aimed at the local tmp, which is about
    // to go away. With more blocks the pointer already refers to a block taken over, so it stays
    // valid. tmp must not be cleared, as the object now owns its chain.
    if (tmp.last == &tmp.first) x->seq.last = &x->seq.first;
}

// The file is read last, when the clock, outlets and callbacks are in place. If it can't be read,
// the object is still returned.
void* seq_new(t_symbol* name) {
    auto* x = static_cast<SeqObj*>(newobject(g_seq));
    if (!x) return nullptr;
    seqobj_init(x, "seq");
    // Outlets are made right to left.
    x->right = bangout(x);
    x->left = intout(x);
    x->emit = emit_byte;
    x->ended = ended_bang;
    x->filename = name;
    if (name && name->name[0]) seqobj_read_file(x, name->name);
    return x;
}

void seq_free(SeqObj* x) {
    seqobj_free(x);
}

} // namespace

// ---------------------------------------------------------------------------
// Shared with follow

void seqobj_init(SeqObj* x, const char* cls) {
    seq_init(x->seq);
    recorder_reset(x->rec, 0);
    x->factor = 1024;
    x->cls = cls;
    x->folder = path_getdefault();
    x->clock = clock_new(x, as_method(seq_clock));
}

// The clock goes before the sequence, so it can't fire into blocks that have been freed.
void seqobj_free(SeqObj* x) {
    if (x->clock) {
        clock_unset(x->clock);
        freeobject(reinterpret_cast<t_object*>(x->clock));
    }
    seq_clear(x->seq);
}

bool seqobj_read_file(SeqObj* x, const char* name) {
    std::string posix;
    t_fourcc type = 0;
    if (!find_file(x, name, posix, type)) {
        error("%s: can't open", name);
        return false;
    }
    return read_found(x, posix, type, name);
}

void* seqobj_int(SeqObj* x, long byte) {
    if (!x->recording) return nullptr;
    double now = 0;
    clock_getftime(&now);
    // The clamp keeps out-of-range input out of range, where a plain cast to int could wrap it
    // into a valid byte: 1000 becomes 256 and -50 becomes -1.
    recorder_byte(x->rec, x->seq, static_cast<int>(std::clamp(byte, -1L, 256L)), now);
    return nullptr;
}

// Limits the value before converting, because casting NaN or a huge double to long is undefined.
// 1e9 becomes 1000, which seqobj_int then clamps to 256; -0.5 becomes 0.
long truncate_float(double v) {
    double t = std::trunc(v);
    return std::isnan(t) ? 0 : t > 1000 ? 1000 : t < -1000 ? -1000 : static_cast<long>(t);
}

void* seqobj_float(SeqObj* x, double byte) {
    return seqobj_int(x, truncate_float(byte));
}

// The halt must precede the clear, because a running walk would otherwise hold a cursor into freed
// blocks.
void* seqobj_record(SeqObj* x) {
    halt(x);
    seq_clear(x->seq);
    ++x->chain_gen;
    double now = 0;
    clock_getftime(&now);
    recorder_reset(x->rec, now);
    x->recording = true;
    return nullptr;
}

// Differs from record in keeping the events already there, so chain_gen is left alone as well.
void* seqobj_append(SeqObj* x) {
    halt(x);
    double now = 0;
    clock_getftime(&now);
    recorder_reset(x->rec, now);
    x->recording = true;
    return nullptr;
}

// A negative speed selects external ticks; 0 and negative values both take 1024 as the initial
// speed.
void* seqobj_start(SeqObj* x, long speed) {
    halt(x);
    x->ext_mode = speed < 0;
    if (speed <= 0) speed = 1024;
    // The factor is the inverse of the speed, scaled by 1024 x 1024: speed 2048 gives 512 and
    // halves the delays, speed 512 gives 2048 and doubles them.
    x->factor = 1048576 / speed;
    x->tick_count = 0;
    x->next_tick = x->ext_mode ? -1 : 0;
    x->play_sysex = false;
    x->cur = seq_begin(x->seq);
    // An empty sequence leaves playing false and sends no end signal.
    if (seq_at_end(x->cur)) return nullptr; // nothing to play
    x->playing = true;
    long d = seq_event(x->cur).delay;
    x->seq_time = d;
    // In external-tick mode the clock stays unset here; the second tick is the first that can set
    // it.
    if (!x->ext_mode) clock_delay(x->clock, static_cast<long>((static_cast<int64_t>(d) * x->factor) / 1024));
    return nullptr;
}

void* seqobj_bang(SeqObj* x) {
    return seqobj_start(x, 1024);
}

void* seqobj_tick(SeqObj* x) {
    double now = 0;
    clock_getftime(&now);
    long prev = x->last_tick;
    // Stored even when not playing. The value kept in prev is what the interval is measured from.
    x->last_tick = static_cast<long>(now);
    if (!x->playing || !x->ext_mode) return nullptr;
    // The first tick after a start only marks sequence time 0, since one tick gives no interval.
    // Even a record with delay 0 therefore waits for the second tick.
    if (x->tick_count == 0) {
        x->tick_count = 1;
        return nullptr;
    }
    long c = x->tick_count++;
    // 48 ticks are 1000 ms of sequence: ticks interval ms apart play the
    // sequence at a delay factor of interval x 48 / 1000 (1024 at 1000/48
    // ms per tick).
    long interval = std::clamp(x->last_tick - prev, 2L, 1200L);
    // An interval of 20 ms gives 20 x 49152 / 1000 = 983, slightly faster than recorded; 40 ms
    // gives 1966, about half speed.
    x->factor = interval * 49152 / 1000;
    x->next_tick = now + static_cast<double>(interval);
    // Whole groups of 48 are counted as exactly 1000, so rounding never builds up beyond one
    // group: c = 50 gives 1000 + 2 x 21333 / 1024 = 1041.
    x->tick_pos = (c / 48) * 1000 + ((c % 48) * 21333) / 1024;
    x->tick_time = now;
    // At c = 24 the position is 499; with a factor of 983, a record at 510 is 11 x 983 / 1024 = 10
    // ms away. That is less than a 20 ms interval, so the clock is set now. A record already
    // overdue gives a negative wait and plays at once.
    int64_t wait = ((x->seq_time - x->tick_pos) * x->factor) / 1024;
    if (wait < interval) clock_fdelay(x->clock, static_cast<double>(std::max<int64_t>(wait, 0)));
    return nullptr;
}

void* seqobj_stop(SeqObj* x) {
    halt(x);
    return nullptr;
}

void* seqobj_delay(SeqObj* x, long ms) {
    if (x->seq.count == 0) {
        warning("seq: empty");
        return nullptr;
    }
    if (ms >= 65535) {
        error("seq: delay limited to 65535");
        ms = 65535;
    }
    // Replaces the first record's delay, a 16-bit field, hence the limit. The count check above
    // ensures that this record exists. A playback under way has already used the old value, so the
    // change is heard at the next start.
    x->seq.first.ev[0].delay = static_cast<uint16_t>(std::max(ms, 0L));
    return nullptr;
}

void* seqobj_hook(SeqObj* x, double f) {
    // Needed because scale_delays frees the chain that a running playback would be walking.
    halt(x);
    scale_delays(x, f);
    ++x->chain_gen;
    return nullptr;
}

void* seqobj_print(SeqObj* x) {
    if (x->seq.count == 0) {
        post("midiseq: no sequence");
        return nullptr;
    }
    post("midiseq:");
    // A local copy of the system-exclusive state, so printing during playback doesn't disturb
    // play_sysex.
    bool sysex = false;
    char line[96];
    for (SeqCursor c = seq_begin(x->seq); !seq_at_end(c); seq_next(x->seq, c)) {
        const SeqEvent& e = seq_event(c);
        long d = e.delay;
        bool starts = !sysex && (e.b[0] == 0xF0 || e.b[0] < 0x80);
        if ((starts || sysex) && e.b[0] != kNullStatus) {
            uint8_t bytes[4];
            int n = seq_record_bytes(e, true, bytes);
            // The arrow marks a record that continues a message: "(0) 240 67 16 1" may be followed
            // by "(0)-> 2 247".
            int len = std::snprintf(line, sizeof line, sysex ? "(%ld)-> " : "(%ld) ", d);
            for (int k = 0; k < n; ++k)
                len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), k ? " %d" : "%d", bytes[k]);
            sysex = bytes[n - 1] != 0xF7;
            post("%s", line);
            continue;
        }
        // Null records are sent to case 0 explicitly, and they reach this point even in the middle
        // of a system-exclusive message, which stays open.
        switch (e.b[0] == kNullStatus ? 0 : seq_message_length(e.b[0])) {
        case 0: post("(%ld) (null)", d); break;
        case 1: post("(%ld) %d", d, e.b[0]); break;
        case 2: post("(%ld) %d %d", d, e.b[0], e.b[1]); break;
        default: post("(%ld) %d %d %d", d, e.b[0], e.b[1], e.b[2]); break;
        }
    }
    return nullptr;
}

// Deferred because the work opens dialogs and reads files, which must not hold up the caller. The
// sequence is therefore still the old one when this returns.
void* seqobj_read(SeqObj* x, t_symbol* name) {
    defer_low(x, as_method(seq_doread), name ? name : gensym(""), 0, nullptr);
    return nullptr;
}

// Deferred like the read, so the file gets the sequence as it stands when seq_dowrite runs, not as
// it was when the message came.
void* seqobj_write(SeqObj* x, t_symbol* name) {
    defer_low(x, as_method(seq_dowrite), name ? name : gensym(""), 0, nullptr);
    return nullptr;
}

void* seqobj_dump(SeqObj* x, t_symbol* name) {
    defer_low(x, as_method(seq_dodump), name ? name : gensym(""), 0, nullptr);
    return nullptr;
}

void* seqobj_ext(SeqObj* x, long n) {
    x->ext = n;
    return nullptr;
}

void register_seq() {
    // Makes a repeated call harmless: the class is defined once and the pointer kept.
    if (g_seq) return;
    g_seq = class_define({
        .name = "seq",
        .ctor = as_method(seq_new),
        .ctor_kinds = {A_DEFAULT_SYMBOL},
        .freefn = as_method(seq_free),
        .size = sizeof(SeqObj),
        .methods = {{"int", as_method(seqobj_int), {A_LONG}},
                    {"float", as_method(seqobj_float), {A_FLOAT}},
                    {"bang", as_method(seqobj_bang)},
                    {"record", as_method(seqobj_record)},
                    {"append", as_method(seqobj_append)},
                    {"start", as_method(seqobj_start), {A_DEFAULT_LONG}},
                    {"tick", as_method(seqobj_tick)},
                    {"stop", as_method(seqobj_stop)},
                    {"delay", as_method(seqobj_delay), {A_LONG}},
                    {"hook", as_method(seqobj_hook), {A_FLOAT}},
                    {"print", as_method(seqobj_print)},
                    {"read", as_method(seqobj_read), {A_DEFAULT_SYMBOL}},
                    {"write", as_method(seqobj_write), {A_DEFAULT_SYMBOL}},
                    {"dump", as_method(seqobj_dump), {A_DEFAULT_SYMBOL}},
                    {"ext", as_method(seqobj_ext), {A_LONG}},
                    {"assist", as_method(seq_ignore), {A_UNTYPED}}},
    });
}

void register_sequencer() {
    register_seq();
    register_follow();
}

} // namespace kiv::midi
