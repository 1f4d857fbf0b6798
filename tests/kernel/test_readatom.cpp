// readatom: one token at a time, over the tricky cases of message text.
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kiv;

namespace {

// Reads every atom of text and renders each as kind:value.
std::vector<std::string> read_all(const std::string& text) {
    std::vector<std::string> out;
    char buf[4096];
    // readatom takes a char**, so the const of data() is cast away. text must outlive the loop,
    // since p points into it.
    char* p = const_cast<char*>(text.data());
    long pos = 0;
    t_atom a;
    while (readatom(buf, &p, &pos, static_cast<long>(text.size()), &a)) {
        switch (a.kind) {
        case A_LONG: out.push_back("L" + std::to_string(a.value.i)); break;
        case A_FLOAT: {
            char f[64];
            std::snprintf(f, sizeof f, "F%g", (double)a.value.f);
            out.emplace_back(f);
            break;
        }
        case A_SYMBOL: out.push_back("S" + std::string(a.value.sym->name)); break;
        case A_SEMICOLON: out.push_back(";"); break;
        case A_COMMA: out.push_back(","); break;
        case A_DOLLAR: out.push_back("$" + std::to_string(a.value.i)); break;
        case A_DOLLAR_SYMBOL: out.push_back("D" + std::string(a.value.sym->name)); break;
        default: out.push_back("?"); break;
        }
        // Stops the loop if readatom keeps returning atoms without reaching the end, so such a
        // failure ends in a mismatch and not a hang.
        if (out.size() > 10000) break;
    }
    // The whole text must be consumed, including trailing blanks that give no atom.
    EXPECT_EQ(pos, static_cast<long>(text.size()));
    return out;
}

struct Case {
    const char* text;
    std::vector<std::string> atoms;
};

} // namespace

TEST(Readatom, TokenTable) {
    // Some rows go against expectation. Decimal numbers out of range stop at the 32-bit limits,
    // while 0xFFFFFFFF wraps to -1. Exponents and negative hex are symbols. Quotes stay in the
    // name unless they enclose a space, and a semicolon splits even inside them. A lone backslash
    // at the end vanishes.
    const Case cases[] = {
        {"  42 -3.5 0x1F foo;bar", {"L42", "F-3.5", "L31", "Sfoo", ";", "Sbar"}},
        {"1.2.3 . - -0x10 1e5", {"S1.2.3", "S.", "S-", "S-0x10", "S1e5"}},
        {"$3 $1-foo $10 $12 $0", {"$3", "D1-foo", "D10", "S$12", "$0"}},
        {"\\$3 a\\ b", {"S$3", "Sa b"}},
        {"\"hello\"", {"S\"hello\""}},
        {"\"hello world\"", {"Shello world"}},
        {"\"a;b\"", {"Sa", ";", "Sb"}},
        {"\";\"", {"S ", ";"}},
        {"x,y ,z", {"Sx", ",", "Sy", ",", "Sz"}},
        {"0x 0xg -5 -.5 1. 0xFFFFFFFF", {"S0x", "S0xg", "L-5", "F-0.5", "F1", "L-1"}},
        {"99999999999 -99999999999", {"L2147483647", "L-2147483648"}},
        {"\t\r\n a \v\f b", {"Sa", "Sb"}},
        {"ab\"cd\"ef", {"Sab\"cd\"ef"}},
        {"a\\;b \\\\", {"Sa;b", "S\\"}},
        {"trailing\\", {"Strailing"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_all(c.text), c.atoms) << "text: " << c.text;
}

TEST(Readatom, NulBytesSeparateTokensAndNoTextReadsNothing) {
    // The length 9 is given because a plain C string would end at the first NUL. The literal is
    // split before the 1 so that \0 and 1 are not read as one octal escape.
    EXPECT_EQ(read_all(std::string("ab\0cd $\0" "1", 9)), (std::vector<std::string>{"Sab", "Scd", "S$", "L1"}));
    char buf[4096];
    char* none = nullptr;
    long pos = 0;
    t_atom a;
    // Both forms of no text, a null text pointer and a null pointer to it, return 0 even though
    // the length claims 100 characters.
    EXPECT_EQ(readatom(buf, &none, &pos, 100, &a), 0);
    EXPECT_EQ(readatom(buf, nullptr, &pos, 100, &a), 0);
}

TEST(Readatom, LongTokensSplitAt4095) {
    // buf holds 4096 bytes, so a token has at most 4095 characters plus its end. The other 905 are
    // not lost but become a second symbol.
    std::string t(5000, 'k');
    auto atoms = read_all(t);
    ASSERT_EQ(atoms.size(), 2u);
    EXPECT_EQ(atoms[0].size(), 4096u); // "S" + 4095
    EXPECT_EQ(atoms[1].size(), 1u + 905u);
}

TEST(Readatom, PostatomPrintsEachKind) {
    test::Capture cap;
    post("start:");
    t_atom atoms[] = {atom_long(7), atom_float(1.5), atom_sym(gensym("sym"))};
    for (auto& a : atoms) postatom(&a);
    t_atom semi{A_SEMICOLON, {0}}, comma{A_COMMA, {0}}, dollar{A_DOLLAR, {3}}, nothing{A_NOTHING, {0}};
    t_atom dsym;
    dsym.kind = A_DOLLAR_SYMBOL;
    dsym.value.sym = gensym("1-foo");
    // postatom extends the newest line, so all eight atoms end up on the "start:" line. The dollar
    // symbol prints as a question mark, not as its name.
    for (t_atom* a : {&semi, &comma, &dollar, &nothing, &dsym}) postatom(a);
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_EQ(cap.lines().back(), "start: 7 1.500000 sym; ,  $3(end)  ?");
}
