// Message text throughput: parsing a 1 MB patch-like text into a binbuf,
// printing it back, and both in turn. Reported as bytes per second of text.
#include "documents/documents.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// About 1 MB of document records: boxes with numbers, floats, symbols and
// escaped symbols, cords, and message boxes with $ references.
std::string make_text() {
    std::string t = "kiv v2;\r\n#N vpatcher 20 74 620 474;\r\n";
    int i = 0;
    const char* names[] = {"metro", "counter", "makenote", "pack",
                           "route", "gate",    "zl",       "prepend"};
    // The size is checked only before each round of three records, so the text ends slightly above
    // 1,048,576 bytes.
    while (t.size() < (1u << 20)) {
        // The moduli vary position, name and arguments between rounds: i = 503 gives newex 13 223
        // 45 196617 prepend 503 0.25 sym18.
        t += "#P newex " + std::to_string(10 + i % 500) + " " + std::to_string(20 + i % 300) +
             " 45 196617 " + names[i % 8] + " " + std::to_string(i % 1000) + " 0.25 sym" +
             std::to_string(i % 97) + ";\r\n";
        t += "#P message 30 40 60 196617 set \\$1 \\$2\\, bang 12.5 \"a b\";\r\n";
        t += "#P connect " + std::to_string(i % 7) + " 0 " + std::to_string(i % 5) + " 1;\r\n";
        ++i;
    }
    t += "#P pop;\r\n";
    return t;
}

const std::string& text() {
    // The comma operator runs kernel_init before make_text, and the static makes both happen once,
    // on the first call. The benchmarks call text() before binbuf_new, so the kernel is up by
    // then.
    static const std::string t = (kiv::kernel_init(), make_text());
    return t;
}

void BM_parse(benchmark::State& st) {
    std::string t = text();
    t_binbuf* b = binbuf_new();
    for (auto _ : st) {
        // binbuf_text takes the address of p, so each pass sets it back to the start of the text.
        char* p = t.data();
        benchmark::DoNotOptimize(binbuf_text(b, &p, (long)t.size()));
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)t.size());
    freeobject(reinterpret_cast<t_object*>(b));
}

void BM_print(benchmark::State& st) {
    std::string t = text();
    t_binbuf* b = binbuf_new();
    char* p = t.data();
    // Parsed once before the loop, so only printing is timed.
    binbuf_text(b, &p, (long)t.size());
    char** h = newhandle(0);
    long n = 0;
    for (auto _ : st)
        benchmark::DoNotOptimize(binbuf_totext(b, h, &n));
    // Bytes are counted from n, which binbuf_totext fills in, and not from the size of the source
    // text.
    st.SetBytesProcessed((int64_t)st.iterations() * n);
    disposhandle(h);
    freeobject(reinterpret_cast<t_object*>(b));
}

void BM_parse_and_print(benchmark::State& st) {
    std::string t = text();
    t_binbuf* b = binbuf_new();
    char** h = newhandle(0);
    long n = 0;
    for (auto _ : st) {
        char* p = t.data();
        binbuf_text(b, &p, (long)t.size());
        benchmark::DoNotOptimize(binbuf_totext(b, h, &n));
    }
    // The text size is counted once per iteration although the text is both parsed and printed, so
    // the rate is for the round trip.
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)t.size());
    disposhandle(h);
    freeobject(reinterpret_cast<t_object*>(b));
}

} // namespace

BENCHMARK(BM_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_print)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_and_print)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
