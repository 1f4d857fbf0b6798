// Patch cords as marks on the kernel's connections (outlets.cpp). A patcher
// keeps no record of its own per cord: a cord is the connection from an
// outlet to a receiver, marked with the patcher's creation number (its
// place in the document order), colour and hidden flag. The marks move
// with the connection records; the sends never read them. Main thread;
// changes take the global critical region.
#pragma once

#include "kiv/outlets.h"

#include <cstdint>

namespace kiv::chains {

struct CordMark {
    uint32_t stamp; // the patcher's creation number; 0: not a patcher's cord
    int16_t color;  // 0: none
    uint8_t hidden;
    uint8_t unused;
};

// outlet_add, marking the new connection with stamp (nonzero) and hidden.
// 0 when the connection was made, as outlet_add.
short connect_cord(t_outlet* o, void* receiver, uint32_t stamp, bool hidden);
// Removes o's live connection marked stamp, as outlet_rm removes one; false
// when there is none.
bool disconnect_cord(t_outlet* o, uint32_t stamp);
// The mark of o's live connection marked stamp, or null. Valid until o's
// connections change.
CordMark* cord_mark(t_outlet* o, uint32_t stamp);
// Calls fn(receiver, mark, arg) for each live marked connection of o, in
// the outlet's order. fn must not change o's connections.
void each_cord_mark(t_outlet* o, void (*fn)(void* receiver, CordMark* mark, void* arg), void* arg);

} // namespace kiv::chains
