// Message boxes and comments: evaluation, content changes, records.
#include "tests/objects/rig.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Tests build one patch, send text into its message box and compare what the recorder leaves in
// g_out. A recorder line starts with the recorder's number, so "0 list 7 0" is the list 7 0 heard
// by rec 0.
class MessageTest : public ObjectTest {
  protected:
    // A patch of one message box holding `content` (document text) whose
    // outlet goes to a recorder; returns the box.
    t_box* message_box(const std::string& content) {
        std::string rec = "#P message 10 10 80 196617 " + content;
        // Boxes count from the last record backwards: rec is 0 and the message box is 1. The
        // connect record and box_at below both rely on this, so a box added after the message
        // record shifts its number.
        p_ = load_text(doc({"kiv v2", "#N vpatcher 0 0 300 300", rec.c_str(),
                            "#P newex 10 40 30 196617 rec 0", "#P connect 1 0 0 0", "#P pop"}));
        if (!p_) return nullptr;
        t_box* b = patcher::box_at(p_, 1);
        // A null content means box 1 is not a message box, so callers assert on the returned box
        // before they send.
        return objects::message_content(b) ? b : nullptr;
    }
    // Sends message text to the box (as a cord from a message box would).
    void send(t_box* b, const std::string& text) {
        std::vector<t_atom> v = parse(text);
        // The box is the default receiver, so text without a receiver name goes to its inlet: "7"
        // arrives as an int, "set 1 2" as a set message.
        eval_atoms(static_cast<long>(v.size()), v.data(), &b->b_ob, 0, nullptr);
    }
    std::string content(t_box* b) {
        const t_atombuf* c = objects::message_content(b);
        std::string s;
        // The separator goes in before every atom but the first, so empty content gives an empty
        // string.
        for (long i = 0; i < c->count; ++i)
            atom_message_text(c->atoms[i], s += (i ? " " : ""));
        return s;
    }
    t_patcher* p_ = nullptr;
};

// All of `in` goes to one box in turn, and `out` is everything the recorder heard, in order.
struct MCase {
    const char* content; // as written in a document
    std::vector<const char*> in;
    std::vector<std::string> out;
};

TEST_F(MessageTest, EvaluatesWithArgumentsFromItsInput) {
    // Arguments outlast the message that set them: after list 1 2 3, a 9 replaces only $1, so "$1
    // $2" gives 9 2. An argument never received counts as 0, and a bang changes none. A result
    // that starts with a number goes out as an int, float or list; one that starts with a symbol
    // uses it as the selector.
    const MCase cases[] = {
        {"\\$1 \\$2", {"7"}, {"0 list 7 0"}},
        {"\\$1 \\$2", {"list 1 2 3", "9"}, {"0 list 1 2", "0 list 9 2"}},
        {"1 2 3", {"5", "bang"}, {"0 list 1 2 3", "0 list 1 2 3"}},
        {"\\$1", {"2.5", "symbol hello", "list foo 3"}, {"0 float 2.5", "0 hello", "0 foo"}},
        {"\\$9 \\$1 \\$5", {"list 1 2 3 4 5 6 7 8 9 10"}, {"0 list 9 1 5"}},
        {"foo \\$1 \\, bar \\$2", {"list 1 2"}, {"0 foo 1", "0 bar 2"}},
        {"\\$1-x \\$2-y", {"list 7 a"}, {"0 7-x a-y"}},
        {"set \\$1 \\$2", {"list 4 5"}, {"0 set 4 5"}},
        {"bang", {"bang"}, {"0 bang"}},
        {"int 3", {"bang"}, {"0 int 3"}},
        {"foo", {"1.5"}, {"0 foo"}},
        {"#i1 #f2", {"bang"}, {"0 list 0 0."}},
    };
    for (const MCase& c : cases) {
        t_box* b = message_box(c.content);
        ASSERT_NE(b, nullptr) << c.content;
        g_out.clear();
        for (const char* m : c.in)
            send(b, m);
        EXPECT_EQ(g_out, c.out) << c.content;
        patcher::free_all();
    }
}

TEST_F(MessageTest, SemicolonsSendToNamedReceivers) {
    Rec* a = rec_new(7);
    Rec* z = rec_new(8);
    gensym("mb-a")->thing = a;
    gensym("mb-z")->thing = z;
    t_box* b =
        message_box("5 \\, 6 \\; mb-a \\$1 2 \\; mb-z foo \\, bar \\; mb-nobody 1 \\; mb-a 3");
    ASSERT_NE(b, nullptr);
    g_out.clear();
    cap.clear();
    send(b, "1");
    // Text before the first semicolon leaves through the outlet. After each semicolon the first
    // word names a receiver, and commas separate further messages to it, so mb-z gets both foo and
    // bar. The unknown name is reported but does not stop the last section from reaching mb-a.
    EXPECT_EQ(g_out, (std::vector<std::string>{"0 int 5", "0 int 6", "7 list 1 2", "8 foo", "8 bar",
                                               "7 int 3"}));
    EXPECT_EQ(cap.lines(), std::vector<std::string>{err("mb-nobody: no such object")});
    // The names are unbound before the recorders are freed, so neither symbol is left pointing at
    // a freed object.
    gensym("mb-a")->thing = gensym("mb-z")->thing = nullptr;
    patcher::free_all();
    freeobject(&a->ob);
    freeobject(&z->ob);
}

TEST_F(MessageTest, SetAppendPrependChangeTheContent) {
    t_box* b = message_box("\\$1 \\$2");
    ASSERT_NE(b, nullptr);
    send(b, "list 5 6");
    // The new content uses $3: the arguments grow to three, keeping 5 and 6.
    send(b, "set \\$3 \\$1 \\$2");
    EXPECT_EQ(content(b), "$3 $1 $2");
    g_out.clear();
    send(b, "bang");
    send(b, "append 7");
    send(b, "prepend foo");
    send(b, "bang");
    EXPECT_EQ(content(b), "foo $3 $1 $2 7");
    send(b, "set");
    send(b, "bang");
    EXPECT_EQ(content(b), "");
    // $3 was never received, so it goes out as 0. There are two lines for three bangs: empty
    // content sends nothing, and neither do set, append and prepend themselves.
    EXPECT_EQ(g_out, (std::vector<std::string>{"0 list 0 5 6", "0 foo 0 5 6 7"}));
}

// A receiver may replace the content while it is being sent: the box's own
// output comes back to its inlet (through a trigger; the patcher refuses a
// cord from a box to itself).
TEST_F(MessageTest, ContentReplacedWhileItIsSent) {
    // In the second case the input 8 makes the box send "set 8 9", which replaces the content at
    // once. The 4 after the comma belonged to the old content and must not go out, hence one
    // recorded message per case.
    const std::pair<const char*, const char*> cases[] = {
        {"set 1 2 3", "1 2 3"},
        {"set \\$1 9 \\, 4", "8 9"},
    };
    for (auto& [c, after] : cases) {
        p_ = load_text(
            doc({"kiv v2", "#N vpatcher 0 0 300 300",
                 (std::string("#P message 10 10 80 196617 ") + c).c_str(),
                 "#P newex 100 40 30 196617 t l", "#P newex 10 40 30 196617 rec 0",
                 "#P connect 2 0 1 0", "#P connect 1 0 2 0", "#P connect 2 0 0 0", "#P pop"}));
        t_box* b = patcher::box_at(p_, 2);
        ASSERT_TRUE(objects::message_content(b)) << c;
        g_out.clear();
        send(b, "8");
        EXPECT_EQ(content(b), after);
        EXPECT_EQ(g_out.size(), 1u) << c << ": " << testing::PrintToString(g_out);
        patcher::free_all();
    }
}

TEST_F(MessageTest, EvalKeepsTheRecentMessages) {
    t_box* b = message_box("first");
    // The recent list is read without naming a box, so twenty different texts fill all 16 places
    // whatever was there before.
    for (int i = 0; i < 20; ++i) {
        send(b, "set m " + std::to_string(i));
        send(b, "eval 1");
    }
    // By now m 4 to m 19 are kept. Evaluating m 3 again puts it in front and pushes out m 4, which
    // leaves m 5 last.
    send(b, "set m 3");
    send(b, "eval 1");
    send(b, "set other");
    // With 0 the content is not noted, so "other" must not show up in the list.
    send(b, "eval 0");
    ASSERT_EQ(objects::recent_message_count(), 16);
    EXPECT_STREQ(objects::recent_message(0)->name, "m 3");
    EXPECT_STREQ(objects::recent_message(1)->name, "m 19");
    EXPECT_STREQ(objects::recent_message(15)->name, "m 5");
    EXPECT_EQ(objects::recent_message(16), nullptr);
}

TEST_F(MessageTest, RecordsReadAndWrittenBack) {
    std::string text = doc({
        "kiv v2",
        "#N vpatcher 10 20 400 300",
        "#P message 10 10 80 196617 \\$1 foo \\, 2 \\; dest 3 \\$2-x",
        "#B color 5",
        "#P hidden message 10 40 50 196617",
        "#P comment 10 70 100 196617 a note \\, with comma",
        "#B frgb 255 0 10",
        "#P comment 10 100 100 196617 coloured",
        "#B color 3",
        "#P user com 10 160 100 196620 3",
        "#K set 0 26729 8448 0",
        "#K end",
        "#P window setfont Courier 12.",
        "#P message 10 130 50 786444 set 1",
        "#P connect 5 0 0 0",
        "#P pop",
    });
    t_patcher* p = load_text(text);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{});
    // Saving must give back the same text exactly, including escapes, the hidden flag, colours and
    // the font record.
    EXPECT_EQ(save_text(p), text);
    // The raw comment's text is its content too.
    t_box* raw = patcher::box_at(p, 1);
    const t_atombuf* c = objects::comment_content(raw);
    ASSERT_TRUE(c && c->count == 1);
    EXPECT_STREQ(c->atoms[0].value.sym->name, "hi!");
}

// Written and read back, a message box sends what it sent before.
TEST_F(MessageTest, BehavesTheSameAfterSaveAndLoad) {
    Rec* a = rec_new(7);
    gensym("mb-a")->thing = a;
    t_box* b = message_box("\\$1 foo \\, \\$2-x \\; mb-a 3 \\$1 #i1");
    ASSERT_NE(b, nullptr);
    // The content is changed before saving, so the file has to carry the replacement and not the
    // text the box was loaded with.
    send(b, "set \\$2 \\$1 \\, bar \\; mb-a \\$1");
    send(b, "list 5 6");
    std::vector<std::string> before = g_out;
    std::string text = save_text(p_);
    patcher::free_all();
    g_out.clear();
    t_patcher* p = load_text(text);
    ASSERT_NE(p, nullptr);
    b = patcher::box_at(p, 1);
    ASSERT_TRUE(objects::message_content(b));
    // This list supplies both arguments again, so the comparison does not depend on whether a file
    // keeps them.
    send(b, "list 5 6");
    EXPECT_EQ(g_out, before);
    EXPECT_EQ(before, (std::vector<std::string>{"0 list 6 5", "0 bar", "7 int 5"}));
    EXPECT_EQ(save_text(p), text);
    gensym("mb-a")->thing = nullptr;
    patcher::free_all();
    freeobject(&a->ob);
}

TEST_F(MessageTest, BadRecordsAndLongRawText) {
    cap.clear();
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 0 0 300 300", "#P message 10 10 foo 9 bar",
                                  "#P comment 10 x 10 9", "#P user com 10 10 100 9 5000",
                                  "#K set 4998 1 2 3", "#K end", "#P pop"}));
    ASSERT_NE(p, nullptr);
    // Both records with a word in place of a number are refused, which leaves only the user com
    // box.
    EXPECT_EQ(patcher::box_count(p), 1);
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{err("TETextBox: bad args"), err("TETextBox: bad args"),
                                        "comment: truncating text size to 8000"}));
    std::string saved = save_text(p);
    // The declared size 5000 is written back as 4000. The #K data starts at 4998, beyond what is
    // kept, and loading must still succeed.
    EXPECT_NE(saved.find("#P user com 10 10 100 9 4000;"), std::string::npos) << saved;
}

} // namespace
