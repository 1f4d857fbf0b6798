// The expression compiler over arbitrary text, and the compiled code run
// with many variable values: no text may crash, read out of bounds or
// exhaust the stack, whether it compiles or not, and nothing compiled may
// fault when run. Tables "t" and "fz" exist, so lookups and the table
// functions run too.
#include "objects/expr_lang_int.h"
#include "objects/objects.h"
#include "patch_runtime.h"
#include "patcher/patcher.h"
#include "scheduler/scheduler.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

namespace lang = kiv::objects::exprlang;

lang::Value value_for(lang::VarKind kind, int round) {
    static const int32_t ints[] = {0, 1, -1, 7, INT32_MIN, INT32_MAX, 128, -129};
    static const float floats[] = {0.0f, -0.0f, 1.5f, -2.5f, 1e30f, -1e30f, NAN, INFINITY};
    lang::Value v;
    switch (kind) {
    case lang::kVarFloat:
        v.type = lang::kFloat;
        v.f = floats[round % 8];
        break;
    case lang::kVarSymbol:
        if (round % 3 == 2) {
            v.type = lang::kNone;
            v.s = nullptr;
        } else {
            v.type = lang::kSymbol;
            v.s = gensym(round % 3 ? "fz" : "nosuch");
        }
        break;
    default:
        v.type = lang::kInt;
        v.i = ints[round % 8];
        break;
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        kiv::fuzz::start_patch_runtime(false);
        for (const char* name : {"t", "fz"}) {
            t_atom a;
            a.kind = A_SYMBOL;
            a.value.sym = gensym(name);
            newinstance(gensym("table"), 1, &a); // kept for the whole run
        }
        return true;
    }();
    (void)ready;
    // Exactly size bytes, so that reads past the end show.
    std::vector<char> text(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    lang::VarKind kinds[lang::kSlots];
    lang::Program* p = lang::compile(text.data(), text.size(), kinds);
    if (!p) return 0;
    for (int round = 0; round < 8; ++round) {
        lang::Value slots[lang::kSlots];
        for (int k = 0; k < lang::kSlots; ++k)
            slots[k] = value_for(kinds[k], round + k);
        lang::Value r;
        lang::run(p, slots, &r);
    }
    lang::free_program(p);
    kiv::drain_interrupt_ring();
    return 0;
}
