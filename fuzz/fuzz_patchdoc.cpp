// The patch document reader over arbitrary bytes: text -> binbuf -> loaded
// patcher -> written document must never crash or read out of bounds, and a
// document written by the system must read back to the same text (written
// once more, it is unchanged). Abstractions are not searched for, and the
// loadbang pass is held: a document that runs at load time may change its
// own boxes (a message box receiving "set"), which is not a reader fault.
#include "patcher/patcher.h"
#include "documents/documents.h"
#include "objects/objects.h"
#include "patch_runtime.h"
#include "scheduler/scheduler.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string written(t_patcher* p) {
    t_binbuf* b = binbuf_new();
    if (kiv::patcher::save_to_binbuf(p, b) != 0) std::abort();
    std::string s = kiv::binbuf_string(b);
    freeobject(reinterpret_cast<t_object*>(b));
    return s;
}

t_patcher* load(const char* text, size_t size) {
    std::vector<char> bytes(text, text + size); // exactly size bytes: overruns show
    char* p = bytes.data();
    t_binbuf* b = binbuf_new();
    if (binbuf_text(b, &p, static_cast<long>(size)) != 0) std::abort();
    t_patcher* x = kiv::patcher::load_binbuf(b, "fuzz.pat", 0, nullptr);
    freeobject(reinterpret_cast<t_object*>(b));
    return x;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kiv::fuzz::start_patch_runtime(true);
    t_patcher* p = load(reinterpret_cast<const char*>(data), size);
    if (p) {
        // Writing is idempotent: what the system wrote reads back to a
        // document that writes the same text again.
        std::string once = written(p);
        kiv::patcher::free_all();
        t_patcher* q = load(once.data(), once.size());
        if (!q) std::abort();
        std::string twice = written(q);
        if (twice != once) {
            std::fprintf(stderr, "written once:\n%s\nwritten twice:\n%s\n", once.c_str(), twice.c_str());
            std::abort();
        }
    }
    kiv::patcher::free_all();
    kiv::objects::table_close_documents(); // a table document opens no patcher
    // Nothing of this input may reach the next one.
    std::string left = kiv::patcher::leftover_state();
    if (!left.empty()) {
        std::fprintf(stderr, "left behind: %s\n", left.c_str());
        std::abort();
    }
    kiv::sched::reset_for_tests();
    return 0;
}
