// Evaluation of binbufs and of stored atom arrays: receivers, $ arguments,
// diagnostics, receivers that change what is being evaluated, nesting.
#include "documents/documents.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kiv;
using kiv::test::Capture;
using kiv::test::err;

namespace {

// Messages in the order the receivers got them. It is global because the receiver methods have no
// access to the fixture, so each test starts by clearing it, and a test that evaluates several
// texts clears it in between.
std::vector<std::string> g_log;

// A receiver that logs what it is sent. The object header comes first so that a Rec pointer also
// serves as an object pointer. The hook is borrowed from the test and may be null; it lets a test
// act in the middle of an evaluation. The name is borrowed too and must outlive the object.
struct Rec {
    t_object ob;
    const char* name;
    std::function<void(Rec*, t_symbol*, long, t_atom*)>* hook;
};

// No blank is added between the parts: the text of each atom brings its own leading one, so the
// selector bar with 1 and 2 gives "bar 1 2".
std::string describe(t_symbol* s, long argc, const t_atom* argv) {
    std::string t = s->name;
    for (long i = 0; i < argc; ++i)
        t += atom_text(argv[i]);
    return t;
}

// The message is logged before the hook runs. The entry therefore holds the atoms as they arrived,
// and messages caused by the hook come after it in the log.
void* rec_any(Rec* x, t_symbol* s, long argc, t_atom* argv) {
    g_log.push_back(std::string(x->name) + ": " + describe(s, argc, argv));
    if (x->hook) (*x->hook)(x, s, argc, argv);
    return x;
}
// The typed methods wrap their number in one atom and go through rec_any, so a lone 3 is logged as
// "int 3" and hooks see the same arguments as for other messages. The atom is local, so a hook
// must not keep argv.
void* rec_int(Rec* x, long n) {
    t_atom a = atom_long(n);
    return rec_any(x, sym::int_, 1, &a);
}
void* rec_float(Rec* x, double f) {
    t_atom a = atom_float(f);
    return rec_any(x, sym::float_, 1, &a);
}

// The static makes the class on the first call; later calls, from whichever test, get the same
// one.
t_method_entry* rec_class() {
    static t_method_entry* cls = [] {
        return class_define({
            .name = "rec",
            .size = sizeof(Rec),
            .methods = {{"int", as_method(rec_int), {A_LONG}},
                        {"float", as_method(rec_float), {A_FLOAT}},
                        {"list", as_method(rec_any), {A_UNTYPED}},
                        {"anything", as_method(rec_any), {A_UNTYPED}}},
        });
    }();
    return cls;
}

class Eval : public ::testing::Test {
  protected:
    void SetUp() override {
        g_log.clear();
        b = binbuf_new();
    }
    // Symbols outlive the test, so each is unbound before its object is freed; otherwise a later
    // test that uses the name would reach freed memory.
    void TearDown() override {
        for (auto& [s, x] : bound) {
            s->thing = nullptr;
            freeobject(&x->ob);
        }
        freeobject(reinterpret_cast<t_object*>(b));
    }
    // Makes a receiver and binds it to the symbol of that name, which is where evaluation looks it
    // up. The fields are set by hand because newobject is given only a size and cannot run a C++
    // constructor. TearDown frees the object, so tests must not.
    Rec* bind(const char* name) {
        auto* x = static_cast<Rec*>(newobject(rec_class()));
        x->name = name;
        x->hook = nullptr;
        gensym(name)->thing = x;
        bound.emplace_back(gensym(name), x);
        return x;
    }
    // Replaces the content of the binbuf with the parsed text. A failed assertion here leaves only
    // this helper, not the test that called it.
    void set(const std::string& text) {
        char* p = const_cast<char*>(text.data());
        ASSERT_EQ(binbuf_text(b, &p, (long)text.size()), 0);
    }
    t_binbuf* b = nullptr;
    std::vector<std::pair<t_symbol*, Rec*>> bound;
    Capture cap;
};

using Log = std::vector<std::string>;

} // namespace

TEST_F(Eval, MessagesGoToNamedReceivers) {
    bind("foo");
    bind("baz");
    set("foo bar 1 2; baz 3");
    EXPECT_NE(binbuf_eval(b, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(g_log, (Log{"foo: bar 1 2", "baz: int 3"}));

    // A comma keeps the receiver; a single float is float, numbers first a list.
    g_log.clear();
    set("foo 1, 2 3, 2.5, x 1.5");
    binbuf_eval(b, 0, nullptr, nullptr);
    EXPECT_EQ(g_log,
              (Log{"foo: int 1", "foo: list 2 3", "foo: float 2.500000", "foo: x 1.500000"}));

    // An initial receiver takes the messages up to the first semicolon.
    g_log.clear();
    Rec* r = bind("first");
    set("hello, 7; baz go");
    binbuf_eval(b, 0, nullptr, r);
    EXPECT_EQ(g_log, (Log{"first: hello", "first: int 7", "baz: go"}));
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(Eval, DollarArguments) {
    bind("foo");
    bind("bar");
    t_atom args[] = {atom_long(5), atom_sym(gensym("hello")), atom_float(0.5f)};
    set("foo $1 $2; foo $3; foo $4; bar x $9 $2-y $1-z $3-w");
    binbuf_eval(b, 3, args, nullptr);
    // Only three arguments are given, so $4 and $9 come out as the number 0. Inside a symbol a
    // float is written with two decimals: $3-w with 0.5 gives 0.50-w, while a float atom shows
    // six.
    EXPECT_EQ(g_log, (Log{"foo: list 5 hello", "foo: float 0.500000", "foo: int 0",
                          "bar: x 0 hello-y 5-z 0.50-w"}));

    // Receivers named through arguments.
    g_log.clear();
    t_atom names[] = {atom_sym(gensym("bar")), atom_sym(gensym("foo")), atom_long(3)};
    set("$1 one; $2-suffix two; $2 three; $3 four; nobody five; bar six");
    binbuf_eval(b, 3, names, nullptr);
    // $2-suffix becomes foo-suffix, which is bound to nothing, and $3 is the number 3, which
    // cannot name a receiver. Each costs its own message only, so the later ones still arrive.
    EXPECT_EQ(g_log, (Log{"bar: one", "foo: three", "bar: six"}));
    EXPECT_EQ(cap.lines(), (Log{err("'foo-suffix: no such object"), err("3: not a symbol"),
                                err("'nobody: no such object")}));
}

// $0 is out of range in a message; $0-x takes the unique number, a new one
// for every evaluation.
TEST_F(Eval, UniqueNumber) {
    bind("foo");
    set("foo $0-x $0");
    binbuf_eval(b, 0, nullptr, nullptr);
    binbuf_eval(b, 0, nullptr, nullptr);
    ASSERT_EQ(g_log.size(), 2u);
    // stol stops at the first character that is not a digit, so the number is read from the front
    // of "<number>-x $0".
    long first = std::stol(g_log[0].substr(std::string("foo: ").size()));
    long second = std::stol(g_log[1].substr(std::string("foo: ").size()));
    EXPECT_GE(first, 1000);
    EXPECT_EQ(second, first + 1);
    // A $0 standing alone is reported and stays in the message as the text $0; the message is
    // still sent.
    EXPECT_EQ(g_log[0], "foo: " + std::to_string(first) + "-x $0");
    EXPECT_EQ(cap.lines(),
              (Log{err("\"$\" variable out of range"), err("\"$\" variable out of range")}));
    // The loader's arguments: prepared once, used as given.
    EvalArgs e = make_eval_args(0, nullptr);
    // Preparing arguments takes the next unique number, the third in this test, and keeps it in
    // slot 0.
    EXPECT_EQ((int32_t)e.args[0].value.i, second + 1);
}

// Two receivers, all nine arguments and $0 in one document-like text.
TEST_F(Eval, MultiMessageTextWithEveryArgument) {
    bind("left");
    bind("right");
    t_atom args[9];
    for (int i = 0; i < 9; ++i)
        args[i] = atom_long(10 * (i + 1));
    set("left $1 $2 $3 $4 $5; right $6 $7 $8 $9, $0-n $9-n; left done");
    binbuf_eval(b, 9, args, nullptr);
    ASSERT_EQ(g_log.size(), 4u);
    EXPECT_EQ(g_log[0], "left: list 10 20 30 40 50");
    EXPECT_EQ(g_log[1], "right: list 60 70 80 90");
    // The unique number differs from run to run, so only the seven characters after it are
    // compared.
    EXPECT_EQ(g_log[2].substr(g_log[2].size() - 7), "-n 90-n");
    EXPECT_EQ(g_log[3], "left: done");
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST_F(Eval, ErrorsSkipAndGoOn) {
    bind("foo");
    // An unbound name skips to the next separator; evaluation goes on.
    set("nosuch 1 2; foo a; 5 x, foo b");
    binbuf_eval(b, 0, nullptr, nullptr);
    // After the 5 is refused, the skip ends at the comma. No receiver is in force there, so foo is
    // read as a receiver's name and gets b.
    EXPECT_EQ(g_log, (Log{"foo: a", "foo: b"}));
    EXPECT_EQ(cap.lines(), (Log{err("'nosuch: no such object"), err("5: not a symbol")}));

    // An object argument as the first atom cannot be a selector; an object
    // atom in the text drops its message.
    cap.clear();
    g_log.clear();
    t_atom obj = atom_obj(b);
    set("foo $1; foo ok");
    binbuf_eval(b, 1, &obj, nullptr);
    // Text cannot express an object, so the atoms are set directly; binbuf_set turns the ";"
    // symbol into a real separator.
    t_atom raw[] = {atom_sym(gensym("foo")), atom_sym(gensym("x")),   atom_obj(b),
                    atom_sym(gensym(";")),   atom_sym(gensym("foo")), atom_sym(gensym("y"))};
    binbuf_set(b, nullptr, 6, raw);
    binbuf_eval(b, 0, nullptr, nullptr);
    EXPECT_EQ(g_log, (Log{"foo: ok", "foo: y"}));
    EXPECT_EQ(cap.lines(), (Log{err("badly formed message"), err("'binbuf: bad argument")}));
}

// A receiver changes the binbuf it is evaluated from: the walk continues at
// the same atom index in the new content, whatever moved.
TEST_F(Eval, ReceiverRewritesTheBinbuf) {
    Rec* foo = bind("foo");
    std::function<void(Rec*, t_symbol*, long, t_atom*)> hook = [&](Rec*, t_symbol* s, long,
                                                                   t_atom*) {
        if (s == gensym("rewrite")) {
            // "foo rewrite;" is atoms 0 to 2, so the walk goes on at atom 3. In the new text that
            // is the foo before uno, and "rewritten" is never sent.
            std::string t = "foo rewritten; foo uno; foo dos";
            char* p = t.data();
            binbuf_text(b, &p, (long)t.size());
        } else if (s == gensym("grow")) {
            // Enough atoms to move the storage several times.
            std::vector<t_atom> more;
            for (int i = 0; i < 1500; ++i) {
                // The separator goes first because the text ends in "foo end" without one;
                // otherwise the first added atoms would become arguments of end.
                more.push_back(atom_sym(gensym(";")));
                more.push_back(atom_sym(gensym("foo")));
                more.push_back(atom_sym(gensym("z")));
            }
            binbuf_append(b, nullptr, (long)more.size(), more.data());
        } else if (s == gensym("shrink")) {
            binbuf_set(b, nullptr, 0, nullptr);
        }
    };
    foo->hook = &hook;
    set("foo rewrite; foo one; foo two");
    binbuf_eval(b, 0, nullptr, nullptr);
    EXPECT_EQ(g_log, (Log{"foo: rewrite", "foo: uno", "foo: dos"}));

    g_log.clear();
    set("foo grow; foo end");
    binbuf_eval(b, 0, nullptr, nullptr);
    ASSERT_EQ(g_log.size(), 2u + 1500u);
    EXPECT_EQ(g_log[1], "foo: end");
    EXPECT_EQ(g_log.back(), "foo: z");

    g_log.clear();
    set("foo shrink; foo never");
    binbuf_eval(b, 0, nullptr, nullptr);
    // The emptied binbuf has no atom 3, so the walk ends quietly.
    EXPECT_EQ(g_log, (Log{"foo: shrink"}));
}

// A receiver that evaluates another binbuf while handling a message: the
// outer message's atoms (on the message stack) stay intact.
TEST_F(Eval, NestedEvaluation) {
    Rec* outer = bind("outer");
    bind("inner");
    t_binbuf* other = binbuf_new();
    std::string t = "inner a b c d e f; inner g";
    char* p = t.data();
    binbuf_text(other, &p, (long)t.size());
    std::string seen_after;
    std::function<void(Rec*, t_symbol*, long, t_atom*)> hook = [&](Rec*, t_symbol* s, long argc,
                                                                   t_atom* argv) {
        binbuf_eval(other, 0, nullptr, nullptr);
        // Reads argv again after the inner evaluation. The log entry was made before it and could
        // not show damage to the outer atoms.
        seen_after = describe(s, argc, argv);
    };
    outer->hook = &hook;
    set("outer 1 2 3 4");
    binbuf_eval(b, 0, nullptr, nullptr);
    outer->hook = nullptr;
    EXPECT_EQ(g_log, (Log{"outer: list 1 2 3 4", "inner: a b c d e f", "inner: g"}));
    EXPECT_EQ(seen_after, "list 1 2 3 4");
    freeobject(reinterpret_cast<t_object*>(other));
}

TEST_F(Eval, MessageStackOverflow) {
    bind("foo");
    std::string text = "foo";
    for (int i = 0; i < 700; ++i)
        text += " 1";
    text += "; foo after";
    set(text);
    binbuf_eval(b, 0, nullptr, nullptr);
    // The message that is too long is dropped whole, not cut short, and evaluation resumes after
    // its semicolon.
    EXPECT_EQ(g_log, (Log{"foo: after"}));
    EXPECT_TRUE(cap.has(kiv::test::kBullet + " alert: Message stack overflow")) << cap.text();
}

// The atom-array evaluator of message boxes and its differences.
TEST_F(Eval, AtomArrays) {
    bind("foo");
    Rec* box = bind("box");
    // Parses the text into a fresh block, evaluates it with box as the first receiver and frees
    // it. The result is that of the last message sent, which is why the text ending in "foo $2"
    // returns foo's object.
    auto run = [&](const std::string& text, std::vector<t_atom> in) {
        t_atombuf* content = nullptr;
        std::string t = text;
        char* p = t.data();
        atombuf_text(&content, &p, (long)t.size());
        void* r = atombuf_eval(content->count, content->atoms, box, (long)in.size(), in.data());
        atombuf_free(content);
        return r;
    };
    EXPECT_EQ(run("$1 $2", {atom_long(5), atom_long(6)}), box);
    EXPECT_EQ(run("$1 $2", {}), box);
    EXPECT_EQ(run("set #i1 #f2 #i12, $1-x $0-y; foo $2", {atom_float(1.5f)}), gensym("foo")->thing);
    // Unlike in binbufs, an argument that is missing stays as its $ text and is reported, and $0-y
    // gives 0-y without a unique number. #i1 and #f2 become zeros even though an argument is
    // given, and #i12 is left alone.
    EXPECT_EQ(g_log, (Log{"box: list 5 6", "box: $1 $2", "box: set 0 0.000000 #i12",
                          "box: 1.50-x 0-y", "foo: $2"}));
    EXPECT_EQ(cap.lines(),
              (Log{err("\"$\" variable out of range (1)"), err("\"$\" variable out of range (2)"),
                   err("\"$\" variable out of range (2)")}));

    cap.clear();
    g_log.clear();
    t_atom odd[] = {atom_sym(gensym("a")), atom_obj(box), atom_sym(gensym("b"))};
    // The kinds of separators and $-symbols are set by hand here, since atom_sym makes plain
    // symbols.
    odd[2].kind = A_COMMA;
    eval_atoms(3, odd, box, 0, nullptr);
    t_atom names[] = {atom_sym(gensym(";")), atom_sym(gensym("nosuch")), atom_float(2.5f)};
    names[0].kind = A_SEMICOLON;
    eval_atoms(3, names, box, 0, nullptr);
    t_atom dsym[] = {atom_sym(gensym("x")), atom_sym(gensym("1-x"))};
    dsym[1].kind = A_DOLLAR_SYMBOL;
    eval_atoms(2, dsym, box, 0, nullptr);
    // The $-symbol without its argument is reported, but the message still goes out with the
    // stored text 1-x.
    EXPECT_EQ(g_log, (Log{"box: x 1-x"}));
    EXPECT_EQ(cap.lines(), (Log{err("bad argument (4)"), err("nosuch: no such object"),
                                err("\"$\" symbol variable out of range")}));
}

// A message box whose content is replaced while it is evaluated.
TEST_F(Eval, AtombufReplacedDuringEvaluation) {
    Rec* box = bind("box");
    t_atombuf* content = nullptr;
    std::function<void(Rec*, t_symbol*, long, t_atom*)> hook = [&](Rec*, t_symbol* s, long,
                                                                   t_atom*) {
        if (s == gensym("swap")) {
            std::string t = "w, x, y, z";
            char* p = t.data();
            atombuf_text(&content, &p, (long)t.size()); // frees the old block
        }
    };
    box->hook = &hook;
    std::string t = "swap, a, b";
    char* p = t.data();
    atombuf_text(&content, &p, (long)t.size());
    // Takes the address of the pointer, so it can find the new block after the hook has freed the
    // old one. "swap," is atoms 0 and 1, so the walk goes on at atom 2, which is x in the new
    // content; w is passed over.
    eval_atombuf(&content, box, 0, nullptr);
    EXPECT_EQ(g_log, (Log{"box: swap", "box: x", "box: y", "box: z"}));
    atombuf_free(content);
}
