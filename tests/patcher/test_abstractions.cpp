// Abstractions (documents found by class name in the search path) and the
// loading entry points that search: stringload, fileload, intload.
#include "tests/patcher/env.h"
#include "files/collective.h"
#include "files/files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace kiv;
using namespace kiv::test;

namespace {

class AbstractionTest : public PatcherTest {
  protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/kiv-patcher-XXXXXX";
        folder_ = mkdtemp(tmpl);
        folder_ = std::filesystem::canonical(folder_).string();
        write("adder.pat",
              doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P inlet 10 10 15 0",
                   "#P newex 10 40 40 196617 tnode 0 0 $1",
                   "#P newex 10 70 40 196617 tnode 0 0 $0-x", "#P connect 2 0 1 0", "#P pop"}));
        write("selfie.pat",
              doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P newex 10 10 40 196617 tnode 0 0 s",
                   "#P newex 10 40 40 196617 selfie", "#P pop"}));
        write("ping.pat", doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P newex 10 10 40 196617 pong",
                               "#P pop"}));
        write("pong.pat", doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P newex 10 10 40 196617 ping",
                               "#P pop"}));
        write("outer.pat",
              doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P newex 10 10 40 196617 tnode 0 0 outer",
                   "#P newex 10 40 40 196617 adder inner", "#P pop"}));
        write("notes.txt", "just some text, not a patch\n");
        files::InitOptions o;
        o.app_folder = folder_;
        o.has_common_files = true;
        o.extra_search = {folder_};
        files::init(o);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    static void write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    }

    static std::string folder_;
};

std::string AbstractionTest::folder_;

// The names of the tnode objects inside a patcher, most recent first.
std::vector<std::string> node_names(t_patcher* p) {
    std::vector<std::string> v;
    for (t_box* b = patcher::first_box(p); b; b = b->b_next)
        if (b->b_object && is_live(b->b_object) && class_name(b->b_object) == gensym("tnode"))
            v.push_back(reinterpret_cast<Node*>(b->b_object)->name->name);
    return v;
}

TEST_F(AbstractionTest, BoxNamingADocumentLoadsItWithTheBoxArguments) {
    std::string text =
        doc({"kiv v2", "#N vpatcher 0 0 300 300", "#P newex 10 10 60 196617 tnode 0 1 src",
             "#P newex 10 40 60 196617 adder hello", "#P newex 10 70 60 196617 adder world",
             "#P connect 2 0 1 0", "#P pop"});
    t_patcher* p = load_text(text, "main.pat", true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cap.text(), "");
    t_box* world = patcher::box_at(p, 0);
    t_box* hello = patcher::box_at(p, 1);
    ASSERT_TRUE(ispatcher(hello->b_object) && ispatcher(world->b_object));
    auto* a = reinterpret_cast<t_patcher*>(hello->b_object);
    auto* b = reinterpret_cast<t_patcher*>(world->b_object);
    EXPECT_EQ(patcher::file_name(a), gensym("adder.pat"));
    // $1 is the box's argument; $0 a unique number per instance.
    std::vector<std::string> na = node_names(a), nb = node_names(b);
    ASSERT_EQ(na.size(), 2u);
    ASSERT_EQ(nb.size(), 2u);
    EXPECT_EQ(na[1], "hello");
    EXPECT_EQ(nb[1], "world");
    long ua = std::atol(na[0].c_str()), ub = std::atol(nb[0].c_str());
    EXPECT_GE(ua, 1000);
    EXPECT_EQ(na[0], std::to_string(ua) + "-x");
    EXPECT_EQ(ub, ua + 1);
    // The abstractions' contents loadbang before the document's own boxes.
    ASSERT_FALSE(g_notes.empty());
    EXPECT_EQ(g_notes.back(), "src loadbang");
    // Messages reach the abstraction through its inlet box.
    g_notes.clear();
    t_atom args[2] = {atom_long(0), atom_long(9)};
    typedmess(patcher::box_at(p, 2)->b_object, gensym("send"), 2, args);
    EXPECT_EQ(g_notes, std::vector<std::string>{"hello int 9"});
    // Written back as the boxes that name them, never their contents.
    EXPECT_EQ(save_text(p), text);
}

TEST_F(AbstractionTest, DocumentIncludingItselfIsStoppedWithAMessage) {
    t_patcher* p =
        load_text(doc({"kiv v2", "#N vpatcher 0 0 300 300", "#P newex 10 10 60 196617 selfie",
                       "#P newex 10 40 60 196617 ping", "#P pop"}));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{err("selfie.pat: abstraction includes itself"),
                                        err("ping.pat: abstraction includes itself")}));
    // One level of each loaded; the recursive box inside is broken but kept.
    t_box* selfie = patcher::box_at(p, 1);
    ASSERT_TRUE(ispatcher(selfie->b_object));
    t_box* inner = patcher::first_box(reinterpret_cast<t_patcher*>(selfie->b_object));
    EXPECT_TRUE(patcher::box_broken(inner));
}

TEST_F(AbstractionTest, NestedAbstractionsLoadbangInnermostFirst) {
    load_text(doc({"kiv v2", "#N vpatcher 0 0 300 300", "#P newex 10 10 60 196617 tnode 0 0 top",
                   "#P newex 10 40 60 196617 outer", "#P pop"}),
              "main.pat", true);
    ASSERT_EQ(g_notes.size(), 4u);
    EXPECT_NE(g_notes[0].find("-x loadbang"), std::string::npos);
    EXPECT_EQ(g_notes[1], "inner loadbang");
    EXPECT_EQ(g_notes[2], "outer loadbang");
    EXPECT_EQ(g_notes[3], "top loadbang");
}

TEST_F(AbstractionTest, EntryPointsThatLoadByName) {
    auto* p = static_cast<t_patcher*>(stringload("outer"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(patcher::file_name(p), gensym("outer.pat"));
    EXPECT_EQ(stringload("nosuchdocument"), nullptr);

    t_path path = files::path_of_folder(folder_);
    // Opened by the user: $1 stays recognisable as "#1".
    auto* q = static_cast<t_patcher*>(fileload("adder.pat", path));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(node_names(q)[1], "#1");
    // Opened with real arguments.
    t_atom arg = atom_sym(gensym("given"));
    auto* r = static_cast<t_patcher*>(intload("adder.pat", path, nullptr, 1, &arg, 0));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(node_names(r)[1], "given");
    EXPECT_EQ(cap.text(), "");
    // Not a patch document.
    EXPECT_EQ(fileload("notes.txt", path), nullptr);
    EXPECT_TRUE(cap.has(err("notes.txt: not a patch document")));
}

TEST_F(AbstractionTest, SavedDocumentIsTheTextItWasReadFrom) {
    t_path path = files::path_of_folder(folder_);
    auto* p = static_cast<t_patcher*>(fileload("outer.pat", path));
    ASSERT_NE(p, nullptr);
    std::string copy = folder_ + "/copy.pat";
    EXPECT_EQ(patcher::save_document(p, copy), 0);
    std::ifstream a(folder_ + "/outer.pat", std::ios::binary), b(copy, std::ios::binary);
    std::string ta((std::istreambuf_iterator<char>(a)), {}), tb((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(ta, tb);
    // A folder that does not exist: reported, nothing written.
    EXPECT_NE(patcher::save_document(p, folder_ + "/missing/x.pat"), 0);
    EXPECT_FALSE(cap.lines().empty());
}

} // namespace

namespace {

std::vector<t_patcher*> g_started;

// What the application does with a starting collective's documents: each
// patcher is loaded and sent `frontcoll`, by which it holds the collective.
void open_and_hold(t_path coll, const char* name, t_fourcc, long argc, const t_atom* argv) {
    t_patcher* p = patcher::load_collective_document(coll, name, false, argc, argv);
    if (!p) return;
    g_started.push_back(p);
    method m = zgetfn(reinterpret_cast<t_object*>(p), gensym("frontcoll"));
    ASSERT_NE(m, nullptr);
    reinterpret_cast<void* (*)(void*, void*, long)>(m)(p, files::collective_starting(coll), 0);
}

} // namespace

TEST_F(AbstractionTest, PatchersOpenedByACollectiveHoldItUntilTheLastIsFreed) {
    std::string one = doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P newex 10 10 40 196617 tnode 0 0 one",
                           "#P pop"});
    std::string two = doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P newex 10 10 40 196617 tnode 0 0 two",
                           "#P pop"});
    const t_fourcc text = KIV_FOURCC('T', 'E', 'X', 'T');
    write("held.kvf", files::collective_build({{"one.pat", text, files::kEntryOpenAtStart, one},
                                                {"two.pat", text, files::kEntryOpenAtStart, two},
                                                {"later.pat", text, 0, one}}));
    g_started.clear();
    files::set_collective_document_opener(open_and_hold);
    t_path coll = files::collective_open(folder_ + "/held.kvf", "held.kvf", true);
    files::set_collective_document_opener(nullptr);
    ASSERT_EQ(g_started.size(), 2u);
    EXPECT_EQ(files::collective_uses(coll), 2);
    char name[KIV_MAX_FILENAME_CHARS] = "later.pat";
    t_path found = 0;
    t_fourcc type = 0;
    EXPECT_EQ(locatefile_extended(name, &found, &type, nullptr, 0), 0);
    EXPECT_EQ(found, coll);
    patcher::free_patcher(g_started[0]);
    EXPECT_EQ(files::collective_uses(coll), 1);
    patcher::free_patcher(g_started[1]);
    // The last patcher took the collective with it: its entries are gone.
    EXPECT_FALSE(files::collective_is_open(coll));
    std::strcpy(name, "later.pat");
    EXPECT_NE(locatefile_extended(name, &found, &type, nullptr, 0), 0);
    EXPECT_EQ(cap.text(), "");
}

TEST_F(AbstractionTest, EachdoWalksEveryPatcherDepthFirstAndStops) {
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 0 0 300 300",
                                  "#P newex 10 10 60 196617 adder first", "#N vpatcher 0 0 100 100",
                                  "#P newex 10 10 40 196617 adder deep", "#P pop",
                                  "#P newobj 10 40 60 196617 p sub", "#P pop"}),
                             "top.pat");
    ASSERT_NE(p, nullptr);
    struct Seen {
        std::vector<t_patcher*> order;
        size_t stop_after = 0;
    } seen;
    auto visit = [](t_patcher* x, void* a) -> long {
        auto* s = static_cast<Seen*>(a);
        s->order.push_back(x);
        return s->stop_after && s->order.size() >= s->stop_after;
    };
    patcher_eachdo(visit, &seen);
    // The top-level patcher, its subpatcher, the abstraction inside that,
    // and the abstraction beside it: four patchers, each once, the outer
    // one first.
    ASSERT_EQ(seen.order.size(), 4u);
    EXPECT_EQ(seen.order[0], p);
    std::vector<t_patcher*> sorted = seen.order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (t_patcher* x : seen.order)
        EXPECT_TRUE(ispatcher(x));
    seen = Seen{{}, 2};
    patcher_eachdo(visit, &seen);
    EXPECT_EQ(seen.order.size(), 2u);
}

namespace {

std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

long count_lines(const Capture& c, const std::string& line) {
    auto v = c.lines();
    return std::count(v.begin(), v.end(), line);
}

// The patcher a bpatcher box shows.
t_patcher* shown_in(t_box* b) {
    long i = 0;
    return static_cast<t_patcher*>(object_subpatcher(&b->b_ob, &i, nullptr));
}

void call_direct(t_box* b, const char* sel) {
    method m = zgetfn(&b->b_ob, gensym(sel));
    ASSERT_NE(m, nullptr) << sel;
    reinterpret_cast<void* (*)(t_box*)>(m)(b);
}

} // namespace

// pwrite writes a bpatcher's patcher back to its own file at its document
// positions, whatever the box's position and offsets; the other box that
// shows the file loads it again and prints through what was added, the box
// that wrote it keeps its patcher. A write that fails is reported and
// changes nothing.
TEST_F(AbstractionTest, BpatcherWritesItsPatcherBackToItsFile) {
    write("bpw.pat", doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P inlet 10 10 15 0",
                          "#P newex 10 40 80 196617 print inside", "#P connect 1 0 0 0", "#P pop"}));
    t_patcher* p = load_text(doc({"kiv v2", "#N vpatcher 0 0 400 400", "#P message 300 10 20 196617 7",
                                  "#P bpatcher 20 30 200 100 5 6 bpw.pat 0",
                                  "#P bpatcher 20 200 200 100 0 0 bpw.pat 0", "#P connect 2 0 1 0",
                                  "#P connect 2 0 0 0", "#P pop"}),
                             "writer.pat");
    ASSERT_NE(p, nullptr);
    t_box* msg = patcher::box_at(p, 2);
    t_box* writer = patcher::box_at(p, 1);
    t_box* follower = patcher::box_at(p, 0);
    t_patcher* inner = shown_in(writer);
    t_patcher* before = shown_in(follower);
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(before, nullptr);
    // Drawn once (here without a window): the inner boxes take the outer
    // coordinates, (20 + 5, 30 + 6) further.
    call_direct(writer, "update");
    EXPECT_EQ(patcher::box_at(inner, 0)->b_rect.left, 35);
    // A box added there in outer coordinates, fed by the inlet.
    t_atom rec[9] = {atom_sym(gensym("new")), atom_sym(gensym("a")), atom_sym(gensym("newex")),
                     atom_long(35), atom_long(116), atom_long(60), atom_long(196617),
                     atom_sym(gensym("print")), atom_sym(gensym("added"))};
    typedmess(&inner->ob, gensym("script"), 9, rec);
    ASSERT_EQ(patcher::box_count(inner), 3);
    t_atom c[4] = {atom_long(2), atom_long(0), atom_long(0), atom_long(0)};
    typedmess(&inner->ob, gensym("connect"), 4, c);

    g_debug = true;
    cap.clear();
    call_direct(writer, "pwrite");
    g_debug = false;
    EXPECT_EQ(cap.text(), "pwrite bpw.pat 25 36\n");
    EXPECT_EQ(file_text(folder_ + "/bpw.pat"),
              doc({"kiv v2", "#N vpatcher 0 0 200 200", "#P inlet 10 10 15 0",
                   "#P newex 10 40 80 196617 print inside", "#P newex 10 80 60 196617 print added",
                   "#P objectname a", "#P connect 2 0 1 0", "#P connect 2 0 0 0", "#P pop"}));
    // Still shown where it was.
    EXPECT_EQ(patcher::box_at(inner, 0)->b_rect.left, 35);
    EXPECT_EQ(patcher::box_at(inner, 0)->b_rect.top, 116);

    // The follower loads the file again from the queue, with its cord.
    sched::run_batch();
    EXPECT_EQ(shown_in(writer), inner);
    EXPECT_NE(shown_in(follower), nullptr);
    cap.clear();
    typedmess(&msg->b_ob, sym::bang, 0, nullptr);
    EXPECT_EQ(count_lines(cap, "inside: 7"), 2) << cap.text();
    EXPECT_EQ(count_lines(cap, "added: 7"), 2) << cap.text();

    // A write that cannot replace the file (a folder took its name).
    std::filesystem::remove(folder_ + "/bpw.pat");
    std::filesystem::create_directory(folder_ + "/bpw.pat");
    t_patcher* now = shown_in(follower);
    cap.clear();
    call_direct(writer, "pwrite");
    EXPECT_FALSE(cap.lines().empty());
    sched::run_batch();
    EXPECT_EQ(shown_in(follower), now);
    EXPECT_EQ(patcher::box_at(inner, 0)->b_rect.left, 35);
    EXPECT_TRUE(std::filesystem::is_directory(folder_ + "/bpw.pat"));
    std::filesystem::remove(folder_ + "/bpw.pat");

    // Nothing to write for a box without a document.
    t_patcher* q = load_text(doc({"kiv v2", "#N vpatcher 0 0 400 400", "#P bpatcher 20 30 200 100 0 0",
                                  "#P pop"}),
                             "empty.pat");
    cap.clear();
    call_direct(patcher::box_at(q, 0), "pwrite");
    EXPECT_EQ(cap.text(), err("bpatcher: no document to write") + "\n");
}
