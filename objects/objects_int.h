// What the built-in class files share: small helpers for their tables and
// argument conversions. Private to objects/.
#pragma once

#include "objects/objects.h"

#include <cstdlib>

namespace kiv::objects {

// A method that does nothing (assist and the like).
inline void* ignore(t_object*, t_symbol*, long, t_atom*) {
    return nullptr;
}

// n zeroed elements (at least one) from the C allocator, or null.
template <class T> T* array_new(long n) {
    return static_cast<T*>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(T)));
}

inline bool is_number(const t_atom& a) {
    return a.kind == A_LONG || a.kind == A_FLOAT;
}

// True for the names documents use as record tags ("#N", "#P", "#T", ...,
// "#BP", "#Q"): the loader binds them while it reads, so no table, relay or
// other named object may take one (they count as already bound).
bool reserved_name(t_symbol* name);

// The object a name is bound to, or null when it is bound to nothing or to
// something that is not an object. Some names hold plain values (the
// kernel's hook names): a binding is read as an object only when it is an
// aligned address above the first pages and, in AddressSanitizer builds,
// readable memory, and then only when it carries the object magic number.
t_object* object_bound_to(t_symbol* name);

} // namespace kiv::objects
