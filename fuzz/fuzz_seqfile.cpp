// Arbitrary bytes as a sequence file: read as a standard MIDI file, as a
// headerless track and as the text form. Must never crash, hang or read
// out of bounds; whatever is read must write back as a file that reads
// again into the same number of events or fewer (the writer drops nothing
// but null events, which a rewrite may merge).
#include "documents/documents.h"
#include "kernel/kernel.h"
#include "midi/seqdata.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace kiv::midi;

namespace {

long played_bytes(Sequence& s) {
    long n = 0;
    bool sysex = false;
    for (SeqCursor c = seq_begin(s); !seq_at_end(c); seq_next(s, c)) {
        uint8_t b[4];
        const SeqEvent& e = seq_event(c);
        bool starts = !sysex && (e.b[0] == 0xF0 || e.b[0] < 0x80);
        int k = seq_record_bytes(e, sysex, b);
        if (k > 0 && (starts || sysex)) sysex = b[k - 1] != 0xF7;
        n += k;
    }
    return n;
}

void check_rewrite(Sequence& s) {
    std::vector<uint8_t> out;
    smf_write(s, out);
    static Sequence again;
    static bool init = (seq_init(again), true);
    (void)init;
    if (!smf_read(out.data(), out.size(), false, again, "again")) std::abort();
    if (played_bytes(again) < played_bytes(s) - 1) std::abort(); // a closing 247 may be added
    seq_clear(again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (kiv::kernel_init(), true);
    (void)ready;
    static Sequence s;
    static bool init = (seq_init(s), true);
    (void)init;
    for (int headerless = 0; headerless < 2; ++headerless) {
        seq_clear(s);
        if (smf_read(data, size, headerless != 0, s, "fuzz")) check_rewrite(s);
    }
    seq_clear(s);
    t_binbuf* b = binbuf_new();
    std::string text(reinterpret_cast<const char*>(data), size);
    char* p = text.data();
    if (b && binbuf_text(b, &p, static_cast<long>(text.size())) == 0) {
        std::vector<t_atom> atoms;
        long ai = 0, vi = 0;
        t_atom a;
        while (binbuf_getatom(b, &ai, &vi, &a) == 0)
            atoms.push_back(a);
        seq_text_read(atoms.data(), static_cast<long>(atoms.size()), s);
        std::vector<t_atom> written;
        seq_text_write(s, written);
        seq_clear(s);
        if (!seq_text_read(written.data(), static_cast<long>(written.size()), s)) std::abort();
    }
    if (b) freeobject(reinterpret_cast<t_object*>(b));
    seq_clear(s);
    return 0;
}
