// The application's shared random generator: one state for the whole
// program, drawn by table's weighted picks (and expression functions).
//
// The generator is the one `random` objects carry each for themselves: the
// minimal standard multiplicative congruential generator (16807, modulus
// 2^31 - 1, Schrage's decomposition) followed by a 32-entry Bays-Durham
// shuffle. It is seeded once from the tick count, on first use.
//
// Threads: drawn from the main thread and from timed code on the scheduler
// thread; the state is guarded by the global critical region.
#include "objects/objects_int.h"

#include "platform/platform.h"

namespace kiv::objects {
namespace {

constexpr int64_t kIA = 16807, kIM = 2147483647, kIQ = 127773, kIR = 2836;
constexpr int kShuffle = 32;
constexpr int64_t kNDiv = 1 + (kIM - 1) / kShuffle; // 2^26

struct Generator {
    int64_t state = 0; // 64 bits, so that negating any 32-bit seed is defined
    int32_t table[kShuffle] = {};
    int32_t last = 0; // 0: the table must be filled
    bool seeded = false;
};
Generator g_gen;

void step(Generator& g) {
    int64_t k = g.state / kIQ;
    g.state = kIA * (g.state - k * kIQ) - kIR * k;
    if (g.state < 0) g.state += kIM;
}

void seed(Generator& g, int64_t n) {
    g.state = -n;
    g.last = 0;
    g.seeded = true;
}

} // namespace

void shared_random_seed(int64_t n) {
    GlobalLock lock;
    seed(g_gen, n ? n : static_cast<int32_t>(static_cast<uint32_t>(platform::TickCount())));
}

int32_t shared_random() {
    GlobalLock lock;
    Generator& g = g_gen;
    if (!g.seeded) seed(g, static_cast<int32_t>(static_cast<uint32_t>(platform::TickCount())));
    if (g.state <= 0 || g.last == 0) {
        g.state = -g.state < 1 ? 1 : -g.state;
        for (int j = kShuffle + 7; j >= 0; --j) {
            step(g);
            if (j < kShuffle) g.table[j] = static_cast<int32_t>(g.state);
        }
        g.last = g.table[0];
    }
    step(g);
    int j = static_cast<int>(g.last / kNDiv);
    g.last = g.table[j];
    g.table[j] = static_cast<int32_t>(g.state);
    return g.last;
}

} // namespace kiv::objects
