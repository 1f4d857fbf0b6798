// Operators at the edges a transcript does not reach: 32-bit extremes,
// division by zero, shifts out of range, conversions of floats that do not
// fit, the random generator against an independent reference, accum's
// rounding, and the creation errors.
#include "objects/objects.h"
#include "tests/objects/probe.h"

#include <climits>
#include <cmath>

using namespace kiv;
using namespace kiv::test;

namespace {

struct Operators : SchedTest {
    EventLog log;
    Bench bench{log};
    void SetUp() override {
        SchedTest::SetUp();
        objects::register_operators();
    }
    void TearDown() override {
        bench.clear();
        SchedTest::TearDown();
    }
    // The value the object sends for the left input (int or float).
    double result(t_object* x, t_atom left) {
        std::vector<double> got;
        Probe* p = bench.watch(x, 0, "r", [&](double v) { got.push_back(v); });
        typedmess(x, left.kind == A_FLOAT ? sym::float_ : sym::int_, 1, &left);
        outlet_rm(x->outlets, p);
        log.take();
        return got.size() == 1 ? got[0] : -12345.678;
    }
};

} // namespace

TEST_F(Operators, IntResultsAreDefinedForEveryOperand) {
    struct Case {
        const char* op;
        int right;
        t_atom left;
        double want;
    } cases[] = {
        {"+", 1, A(INT_MAX), INT_MIN},
        {"-", 1, A(INT_MIN), INT_MAX},
        {"*", 65536, A(65536), 0},
        {"*", -1, A(INT_MIN), INT_MIN},
        {"/", -1, A(INT_MIN), INT_MIN},
        {"/", 0, A(7), 7},
        {"/", 2, A(-7), -3},
        {"%", -1, A(INT_MIN), 0},
        {"%", 3, A(-7), -1},
        {"%", 0, A(5), 0},
        {"<<", 33, A(1), 2},
        {"<<", -1, A(1), INT_MIN},
        {"<<", 31, A(3), INT_MIN},
        {">>", 33, A(-8), -4},
        {">>", 31, A(INT_MIN), -1},
        {">>", -1, A(-1), -1},
        {"&", 6, A(3), 2},
        {"|", 6, A(3), 7},
        {"&&", 2, A(3), 1},
        {"&&", 2, A(0), 0},
        {"||", 0, A(0), 0},
        {"||", 0, A(-4), 1},
        {">", 2, A(3), 1},
        {"<=", 2, A(3), 0},
        {"+", 1, A(3.9), 4},
        {"+", 0, A(-3.9), -3},
        {"+", 0, A(1e20), INT_MAX},
        {"+", 0, A(-1e20), INT_MIN},
        {"+", 0, A(NAN), 0},
    };
    for (const auto& c : cases) {
        t_object* x = bench.make(c.op, {A(c.right)});
        ASSERT_NE(x, nullptr) << c.op;
        EXPECT_EQ(result(x, c.left), c.want) << c.op << " " << c.right << " " << atom_text(c.left);
    }

    // The right operand arrives cold through in1; 0 is stored as 1 for / and %.
    t_object* d = bench.make("/", {A(5)});
    send(d, "in1", {A(0)});
    EXPECT_EQ(result(d, A(9)), 9);
    send(d, "set", {A(20)}); // no output, then bang
    std::vector<double> got;
    bench.watch(d, 0, "d", [&](double v) { got.push_back(v); });
    send(d, "bang");
    EXPECT_EQ(got, (std::vector<double>{20}));
}

TEST_F(Operators, FloatFormsFollowFloatingPoint) {
    EXPECT_EQ(result(bench.make("/", {A(4.0)}), A(10)), 2.5);
    EXPECT_TRUE(std::isinf(result(bench.make("/", {A(0.0)}), A(1))));
    EXPECT_TRUE(std::isnan(result(bench.make("/", {A(0.0)}), A(0))));
    EXPECT_TRUE(std::isnan(result(bench.make("%", {A(0.0)}), A(5))));
    EXPECT_EQ(result(bench.make("%", {A(3.0)}), A(-7.5)), -1.5);
    EXPECT_EQ(result(bench.make(">", {A(2.5)}), A(3)), 1);
    EXPECT_EQ(result(bench.make("==", {A(2.5)}), A(2.5)), 1);
    // ft1 stores the reciprocal for /.
    t_object* d = bench.make("/", {A(1.0)});
    send(d, "ft1", {A(8.0)});
    EXPECT_EQ(result(d, A(2.0)), 0.25);
    // Outlet types: the comparisons are int outlets, the arithmetic float.
    EXPECT_EQ(static_cast<kiv_outlet*>(bench.make("<", {A(1.5)})->outlets)->h.type, sym::int_);
    EXPECT_EQ(static_cast<kiv_outlet*>(bench.make("%", {A(1.5)})->outlets)->h.type, sym::float_);

    cap.clear();
    for (const char* op : {"&", "|", "&&", "||", "<<", ">>"})
        EXPECT_EQ(bench.make(op, {A(1.5)}), nullptr);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{err("&: int only"), err("|: int only"),
                                                     err("&&: int only"), err("||: int only"),
                                                     err("<<: int only"), err(">>: int only")}));
}

TEST_F(Operators, AbsAndAccum) {
    EXPECT_EQ(result(bench.make("abs"), A(INT_MIN)), INT_MIN); // wraps
    EXPECT_EQ(result(bench.make("abs"), A(-7.9)), 7);
    EXPECT_EQ(result(bench.make("abs", {A(1.5)}), A(-7)), 7);
    double z = result(bench.make("abs", {A(1.5)}), A(-0.0));
    EXPECT_EQ(z, 0.0);
    EXPECT_FALSE(std::signbit(z));

    // Int form: rounded half away from zero.
    struct Case {
        double hold;
        double times;
        double want;
    } cases[] = {{2, 1.25, 3}, {-2, 1.25, -3}, {2, 1.0, 2}, {3, 0.5, 2}, {1e10, 1, INT_MAX}};
    for (const auto& c : cases) {
        t_object* a = bench.make("accum");
        send(a, "set", {A(c.hold)});
        send(a, "in2", {A(c.times)});
        std::vector<double> got;
        bench.watch(a, 0, "a", [&](double v) { got.push_back(v); });
        send(a, "bang");
        EXPECT_EQ(got, (std::vector<double>{c.want})) << c.hold << " x " << c.times;
    }
    t_object* f = bench.make("accum", {A(0.5)});
    send(f, "in1", {A(1.25)});
    send(f, "in2", {A(2.0)});
    EXPECT_EQ(result(f, A(0)), 0); // int input replaces the accumulator
    std::vector<double> got;
    bench.watch(f, 0, "f", [&](double v) { got.push_back(v); });
    send(f, "in1", {A(1.5)});
    send(f, "bang");
    EXPECT_EQ(got, (std::vector<double>{1.5}));

    cap.clear();
    EXPECT_EQ(bench.make("accum", {A("x")}), nullptr);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{err("accum: bad input arg")}));
}

namespace {

// The published generator, written directly: x' = 16807 x mod (2^31 - 1),
// a table of 32 filled from the 9th to the 40th value (last index first),
// the entry picked by the last output's top bits.
struct Reference {
    int64_t x;
    int64_t table[32];
    int64_t last;
    explicit Reference(int64_t seed) {
        x = seed < 1 ? 1 : seed;
        for (int j = 39; j >= 0; --j) {
            x = x * 16807 % 2147483647;
            if (j < 32) table[j] = x;
        }
        last = table[0];
    }
    int64_t next() {
        x = x * 16807 % 2147483647;
        int j = static_cast<int>(last / (1 << 26));
        last = table[j];
        table[j] = x;
        return last;
    }
};

} // namespace

TEST_F(Operators, RandomIsTheShuffledMinimalStandardGenerator) {
    // The reference itself: from 1, the 10000th value is 1043618065.
    int64_t v = 1;
    for (int i = 0; i < 10000; ++i)
        v = v * 16807 % 2147483647;
    ASSERT_EQ(v, 1043618065);

    for (int seed : {1, 42, 123456789, 2147483646, -5}) {
        t_object* r = bench.make("random", {A(1), A(seed)});
        send(r, "in1", {A(INT_MAX)}); // raw values: r mod (2^31 - 1) is r
        std::vector<double> got;
        bench.watch(r, 0, "r", [&](double x) { got.push_back(x); });
        Reference ref(seed < 0 ? 1 : seed); // a negative seed starts from 1
        std::vector<double> want;
        for (int i = 0; i < 50; ++i) {
            send(r, "bang");
            want.push_back(static_cast<double>(ref.next()));
        }
        EXPECT_EQ(got, want) << seed;

        // Scaled into a small range: (N x (r mod 32767)) >> 15.
        got.clear();
        send(r, "in1", {A(6)});
        send(r, "bang");
        int64_t raw = ref.next();
        EXPECT_EQ(got, (std::vector<double>{static_cast<double>((6 * (raw % 32767)) >> 15)}));
    }

    // seed restarts the sequence; range 1 (or less) always gives 0.
    t_object* a = bench.make("random", {A(0), A(7)});
    std::vector<double> got;
    bench.watch(a, 0, "a", [&](double x) { got.push_back(x); });
    for (int i = 0; i < 20; ++i)
        send(a, "bang");
    EXPECT_EQ(got, std::vector<double>(20, 0.0));
    send(a, "in1", {A(1000)});
    send(a, "seed", {A(7)});
    got.clear();
    for (int i = 0; i < 3; ++i)
        send(a, "bang");
    std::vector<double> first = got;
    send(a, "seed", {A(7)});
    got.clear();
    for (int i = 0; i < 3; ++i)
        send(a, "bang");
    EXPECT_EQ(got, first);

    // Two objects made in the same tick without a seed still differ.
    t_object* b = bench.make("random", {A(INT_MAX)});
    t_object* c = bench.make("random", {A(INT_MAX)});
    std::vector<double> gb, gc;
    bench.watch(b, 0, "b", [&](double x) { gb.push_back(x); });
    bench.watch(c, 0, "c", [&](double x) { gc.push_back(x); });
    for (int i = 0; i < 5; ++i) {
        send(b, "bang");
        send(c, "bang");
    }
    EXPECT_NE(gb, gc);
}
