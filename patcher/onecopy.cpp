// onecopy: an object without inlets or outlets that records the patcher
// being loaded when it is made (and the name of the document being read) in
// a process-wide list, which it leaves when it is freed. Nothing in the
// program reads the list (onecopy_list serves plug-ins' successors and
// tests). Main thread.
#include "patcher/patcher_int.h"

#include <algorithm>

namespace kiv::patcher {

namespace {

struct OneCopy {
    t_object ob;
};

t_method_entry* g_onecopy_class = nullptr;

std::vector<OneCopyEntry>& entries() {
    static auto* v = new std::vector<OneCopyEntry>;
    return *v;
}

void* onecopy_new(t_symbol*, long, t_atom*) {
    auto* x = static_cast<OneCopy*>(newobject(g_onecopy_class));
    if (!x) return nullptr;
    void* t = sym::hashP->thing;
    t_patcher* p = is_patcher(t) && static_cast<t_patcher*>(t)->loading ? static_cast<t_patcher*>(t) : nullptr;
    t_symbol* name = p ? load_document_name() : nullptr;
    entries().push_back({&x->ob, p, name ? name : sym::empty});
    return x;
}

void onecopy_free(OneCopy* x) {
    std::erase_if(entries(), [x](const OneCopyEntry& e) { return e.object == &x->ob; });
}

} // namespace

const std::vector<OneCopyEntry>& onecopy_list() {
    return entries();
}

void define_onecopy() {
    g_onecopy_class = class_define({
        .name = "onecopy",
        .ctor = as_method(onecopy_new),
        .ctor_kinds = {A_UNTYPED},
        .freefn = as_method(onecopy_free),
        .size = sizeof(OneCopy),
        .flags = kClassNoInlet,
    });
}

} // namespace kiv::patcher
