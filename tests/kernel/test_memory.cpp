// The block pool, handles, and allocation failures on demand.
#include "kernel/kernel_int.h"
#include "tests/support/capture.h"
#include "toolbox/fault.h"
#include "toolbox/memory.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kiv;

// Sizes round up to a multiple of 8, and the class is that size divided by 8: 16376 / 8 = 2047,
// the highest one. From 16377 up a size rounds to 16384 or more and gets -1.
TEST(Memory, SizeClassesRoundToEight) {
    EXPECT_EQ(pool_size_class(12), pool_size_class(16));
    EXPECT_EQ(pool_size_class(13), pool_size_class(16));
    EXPECT_NE(pool_size_class(17), pool_size_class(16));
    EXPECT_EQ(pool_size_class(16383), -1); // rounds to 16384: large
    EXPECT_EQ(pool_size_class(16384), -1);
    EXPECT_EQ(pool_size_class(16376), 2047);
}

TEST(Memory, FreedBlocksAreReusedForTheSameRoundedSize) {
#ifdef KIV_SANITIZED
    GTEST_SKIP() << "the sanitizer build hands every block to malloc";
#endif
    void* a = getbytes(12);
    ASSERT_NE(a, nullptr);
    freebytes(a, 12);
    // 12 and 13 both round to 16, so the block just freed comes back. 24 has another class and
    // must not get it.
    void* b = getbytes(13);
    EXPECT_EQ(a, b);
    void* c = getbytes(24);
    EXPECT_NE(c, a);
    freebytes(b, 13);
    freebytes(c, 24);
}

TEST(Memory, LargeBlocksAndZeroSizes) {
    void* big = getbytes(20000);
    ASSERT_NE(big, nullptr);
    std::memset(big, 7, 20000);
    freebytes(big, 20000);
    void* small = getbytes(8);
    freebytes(small, 0); // does nothing: the block is simply kept
    // Not a second free: the call with size 0 left the block with its owner.
    freebytes(small, 8);
    EXPECT_EQ(getbytes(-1), nullptr);
}

TEST(Memory, ManyBlocksCrossChunks) {
    std::vector<void*> blocks;
    for (int i = 0; i < 20000; ++i) {
        void* b = getbytes(40);
        ASSERT_NE(b, nullptr);
        std::memset(b, i & 0xff, 40);
        blocks.push_back(b);
    }
    // Read only after all blocks are written, so a block that overlapped a later one would show a
    // wrong last byte.
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[39], i & 0xff);
    for (void* b : blocks) freebytes(b, 40);
}

// A handle points to a pointer to the block. Growing may move the block and change *h, but h
// itself stays valid for whoever holds it.
TEST(Memory, HandlesStayPutWhileTheirBlocksMove) {
    t_handle h = newhandle(10);
    ASSERT_NE(h, nullptr);
    std::memcpy(*h, "0123456789", 10);
    t_handle same = h;
    EXPECT_EQ(growhandle(h, 100000), 0);
    EXPECT_EQ(h, same);
    EXPECT_EQ(std::memcmp(*h, "0123456789", 10), 0);
    EXPECT_EQ(sysmem_handlesize(h), 100000);
    char* before = *h;
    EXPECT_NE(growhandle(h, -1), 0); // fails without touching the handle
    EXPECT_EQ(*h, before);
    EXPECT_EQ(sysmem_handlesize(h), 100000);
    EXPECT_EQ(sysmem_ptrandhand("ab", h, 2), 0);
    EXPECT_EQ(sysmem_handlesize(h), 100002);
    EXPECT_EQ(sysmem_lockhandle(h, 1), 0);
    // Each call returns the state before it: 0 at first, then the 1 just set.
    EXPECT_EQ(sysmem_lockhandle(h, 0), 1);
    disposhandle(h);
    disposhandle(nullptr);
}

TEST(Memory, PointersKnowTheirSize) {
    char* p = sysmem_newptrclear(32);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sysmem_ptrsize(p), 32);
    EXPECT_EQ(p[31], 0);
    p = sysmem_resizeptr(p, 4000);
    // The block may have moved, so only the returned pointer counts from here on.
    EXPECT_EQ(sysmem_ptrsize(p), 4000);
    sysmem_freeptr(p);
}

TEST(Memory, AllocationFailuresOnDemand) {
    kiv::test::Capture cap;
    // Makes the next allocation fail, once: the fault is armed again before each failure, and
    // newhandle(8) in between succeeds.
    fault::fail_after(0);
    EXPECT_EQ(getbytes(16), nullptr);
    fault::fail_after(0);
    EXPECT_EQ(newhandle(16), nullptr);
    EXPECT_EQ(tb::MemError(), tb::memFullErr);
    t_handle h = newhandle(8);
    fault::fail_after(0);
    EXPECT_NE(growhandle(h, 1 << 20), 0);
    EXPECT_EQ(sysmem_handlesize(h), 8);
    disposhandle(h);

    // An object is still made when the pool has no block, but memory is then
    // flagged low.
    static t_method_entry* cls = nullptr;
    // The class is defined before the fault is armed, so the failure hits newobject and not the
    // definition.
    if (!cls) {
        cls = class_define({
            .name = "zq_lowmem",
            .size = 64,
        });
    }
    g_memislow = false;
    fault::fail_after(0);
    void* x = newobject(cls);
    EXPECT_NE(x, nullptr);
    EXPECT_TRUE(g_memislow.load());
    freeobject(static_cast<t_object*>(x));
    g_memislow = false;
    // Keeps an unused fault from failing an allocation in a later test.
    fault::disarm();
}
