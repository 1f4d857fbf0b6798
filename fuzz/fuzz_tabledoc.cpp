// The table document reader over arbitrary bytes: text -> binbuf -> table
// data (the short form `table` and values, or a vtable record with its
// "#T set" records) must never crash, read or write out of bounds, or ask
// for more memory than a table may have; whatever a document opens is
// closed again and nothing of it is left bound.
#include "documents/documents.h"
#include "objects/objects.h"
#include "patch_runtime.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// True for a table document: `table` first, or "#N" vtable. (Other input
// is a patch document, the other target's subject; an object its "#N"
// records make without a box to take it is not freed yet.)
bool table_document(t_binbuf* b) {
    long i = 0, v = 0;
    t_atom a;
    if (binbuf_getatom(b, &i, &v, &a) != 0 || a.kind != A_SYMBOL) return false;
    t_symbol* s = a.value.sym;
    if (s == gensym("table")) return true;
    if (s != gensym("#N") || binbuf_getatom(b, &i, &v, &a) != 0 || a.kind != A_SYMBOL) return false;
    t_symbol* t = a.value.sym;
    return t == gensym("vtable");
}

// The names a table document may bind: its vtable record's symbols.
std::vector<t_symbol*> symbols(t_binbuf* b) {
    std::vector<t_symbol*> out;
    long i = 0, v = 0;
    t_atom a;
    while (binbuf_getatom(b, &i, &v, &a) == 0) {
        t_symbol* s = a.value.sym; // atoms are packed: copied out, never referenced
        if (a.kind == A_SYMBOL && s) out.push_back(s);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kiv::fuzz::start_patch_runtime(true);
    std::vector<char> bytes(data, data + size); // exactly size bytes: overruns show
    char* p = bytes.data();
    t_binbuf* b = binbuf_new();
    if (binbuf_text(b, &p, static_cast<long>(size)) != 0) std::abort();
    // The names this document may bind (not those an earlier input left).
    std::vector<t_symbol*> names;
    if (table_document(b))
        for (t_symbol* s : symbols(b))
            if (table_get(s, nullptr, nullptr) != 0) names.push_back(s);
    kiv::patcher::load_binbuf(b, "fuzz.tab", 0, nullptr);
    freeobject(reinterpret_cast<t_object*>(b));
    kiv::patcher::free_all();
    kiv::objects::table_close_documents();
    for (t_symbol* s : names) {
        int32_t** values = nullptr;
        long n = 0;
        if (table_get(s, &values, &n) == 0) {
            std::fprintf(stderr, "table %s left behind\n", s->name);
            std::abort();
        }
    }
    std::string left = kiv::patcher::leftover_state();
    if (!left.empty()) {
        std::fprintf(stderr, "left behind: %s\n", left.c_str());
        std::abort();
    }
    kiv::sched::reset_for_tests();
    return 0;
}
