// Test support: the allocation-failure sweep.
//
// An operation that reads outside input is run again and again, with its
// first allocation failing, then its second, and so on, until a run ends
// before the failing allocation is asked for: by then every allocation the
// operation makes has failed once, and each run has shown what the
// operation does then. The sweep proves it got there; it does not stop at a
// fixed count, so an operation that grows is still covered whole.
#pragma once

#include "toolbox/fault.h"

#include <gtest/gtest.h>

namespace kiv::test {

// Runs op with k allocations allowed and the next one failing; true when op
// asked for that allocation (the failure was injected).
template <class Op> bool with_allocation_failing(int k, Op&& op) {
    fault::fail_after(k);
    op();
    bool reached = fault::countdown < 0;
    fault::disarm();
    return reached;
}

// Calls attempt(k) for k = 0, 1, 2, ... until it returns false (allocation
// k was not reached) and returns that k: how many allocations the operation
// makes. An attempt arms the failure around the operation alone (with
// with_allocation_failing), checks what the operation did and undoes it.
// Reaching `limit` fails the test: the operation never ran out of
// allocations to fail.
template <class Attempt> int sweep_allocation_failures(Attempt&& attempt, int limit = 200000) {
    for (int k = 0; k < limit; ++k)
        if (!attempt(k)) return k;
    ADD_FAILURE() << "allocation " << limit << " was still reached: the sweep did not end";
    return limit;
}

} // namespace kiv::test
