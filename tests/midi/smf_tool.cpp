// The sequencer's MIDI file reader and writer on the command line, for the
// cross-check with other programs' readers (smf_crosscheck.py):
//
//   smf_tool read FILE     reads FILE as seq does and prints one line per
//                          event: "MS BYTE..." (MS absolute, null events
//                          left out, a system-exclusive message on one line)
//   smf_tool write FILE    writes a generated sequence of every channel
//                          message kind, system-exclusive messages and long
//                          gaps to FILE and prints its events as above
//
// Messages seq posts go to standard error.
#include "kernel/kernel.h"
#include "midi/seqdata.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kiv;
using namespace kiv::midi;

namespace {

class ErrSink final : public console::Sink {
  public:
    void line_start() override { std::fputc('\n', stderr); }
    void append(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
};

void print_events(Sequence& s) {
    int64_t t = 0;
    bool sysex = false;
    std::string line;
    for (SeqCursor c = seq_begin(s); !seq_at_end(c); seq_next(s, c)) {
        const SeqEvent& e = seq_event(c);
        t += e.delay;
        uint8_t b[4];
        bool starts = !sysex && (e.b[0] == 0xF0 || e.b[0] < 0x80);
        int n = seq_record_bytes(e, sysex, b);
        if (n == 0) continue;
        if (!sysex) line = std::to_string(t);
        for (int k = 0; k < n; ++k)
            line += " " + std::to_string(b[k]);
        if (starts || sysex) sysex = b[n - 1] != 0xF7;
        if (!sysex) std::printf("%s\n", line.c_str());
    }
}

// A fixed pseudo-random sequence (a linear congruential generator).
void generate(Sequence& s) {
    uint32_t r = 12345;
    auto next = [&](uint32_t n) {
        r = r * 1103515245u + 12345u;
        return (r >> 8) % n;
    };
    for (int i = 0; i < 2000; ++i) {
        int64_t delay = next(10) == 0 ? 0 : next(400);
        if (i == 700) delay = 70000;   // a null event
        if (i == 1400) delay = 200000; // three
        uint8_t b[4] = {0, 0, 0, 0};
        int kind = static_cast<int>(next(8));
        int ch = static_cast<int>(next(16));
        if (kind == 7) {
            int len = 1 + static_cast<int>(next(10));
            std::vector<uint8_t> data = {0xF0};
            for (int k = 0; k < len; ++k)
                data.push_back(static_cast<uint8_t>(next(128)));
            data.push_back(0xF7);
            for (size_t k = 0; k < data.size(); k += 4) {
                size_t m = std::min<size_t>(4, data.size() - k);
                seq_append_after(s, k == 0 ? delay : 0, data.data() + k, static_cast<int>(m));
            }
            continue;
        }
        b[0] = static_cast<uint8_t>(0x80 + 16 * kind + ch);
        b[1] = static_cast<uint8_t>(next(128));
        b[2] = static_cast<uint8_t>(kind == 1 ? 1 + next(127) : next(128));
        seq_append_after(s, delay, b, seq_message_length(b[0]));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: smf_tool read|write FILE\n");
        return 2;
    }
    kernel_init();
    ErrSink sink;
    console::add_sink(&sink);
    static Sequence s;
    seq_init(s);
    std::string mode = argv[1];
    int rc = 0;
    if (mode == "read") {
        std::ifstream in(argv[2], std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) rc = 1;
        if (!smf_read(data.data(), data.size(), false, s, argv[2])) rc = 1;
        print_events(s);
    } else if (mode == "write") {
        generate(s);
        std::vector<uint8_t> out;
        smf_write(s, out);
        std::ofstream f(argv[2], std::ios::binary);
        f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (!f) rc = 1;
        print_events(s);
    } else {
        rc = 2;
    }
    seq_clear(s);
    console::remove_sink(&sink);
    return rc;
}
