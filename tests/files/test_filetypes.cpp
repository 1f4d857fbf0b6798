// File types: extensions, sniffers, registrations and the dialogs' filters.
#include "tests/files/tree.h"

#include <cstring>

using namespace kiv;
using kiv::files::fourcc;
using kiv::test::Capture;
using kiv::test::Tree;

namespace {

// Fixture that starts the file layer on a fresh, empty program folder for every test. Tests write
// files with type_of and check the type that comes back, or read the posted messages from cap.
class Types : public ::testing::Test {
  protected:
    void SetUp() override {
        t.dir("app");
        test::start_files(t.at("app"));
        app = path_getapppath();
        // Drops whatever starting posted, so a later check of cap sees the test's own messages
        // only.
        cap.clear();
    }
    // The type path_extendedfileinfo gives a file written with bytes.
    std::string type_of(const std::string& name, const std::string& bytes,
                        std::vector<std::string> types, bool sniff = true) {
        t.file("app/" + name, bytes);
        std::vector<t_fourcc> codes;
        for (const auto& s : types)
            codes.push_back(fourcc(s));
        t_fileinfo info;
        // The result code and the type are kept apart: a failing call gives "error", while a file
        // that was read but matches no type gives "0". With no types the count passed is 0.
        if (path_extendedfileinfo(name.c_str(), app, &info, codes.data(),
                                  static_cast<short>(codes.size()), sniff) != 0)
            return "error";
        return info.type ? files::fourcc_text(info.type) : "0";
    }

    Capture cap;
    Tree t;
    t_path app = 0;
};

TEST_F(Types, ExtensionsAndSniffers) {
    // The explicit length 8 is needed because the bytes contain zeros: built from the bare
    // literal, the string would end after its first byte.
    std::string v2("\x02\0\0\0pkiv", 8), v3("\x03\0\0\0pkiv", 8);
    // Each row is written to disk and typed on its own. Rows that share a beginning show how far a
    // sniffer looks: "wave.bin" and "riff.bin" both start with RIFF and size bytes, and only the
    // form name at offset 8 separates them.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> types;
        // Passed on as the last argument of path_extendedfileinfo. "song.bin" and "song2.bin" both
        // begin with MThd; only the row that allows sniffing gets "Midi".
        bool sniff;
        const char* want;
    } cases[] = {
        {"a.pat", v2 + "data", {}, false, "kivb"}, // ".pat" is shared: always sniffed
        {"b.pat", v3 + "data", {}, false, "kivb"},
        {"c.pat", "max v2;\r\n#N vpatcher;", {}, false, "TEXT"},
        {"d.pat", v2.substr(0, 5), {}, false, "kivb"}, // five bytes are enough
        {"e.pat", "\x01\x02\x03", {}, false, "TEXT"}, // undecided: text, which the extension allows
        {"empty.pat", "", {}, false, "TEXT"},
        {"f.help", "plain help", {}, false, "TEXT"},
        {"g.TXT", "\x01", {}, false, "TEXT"}, // extensions ignore case
        {"h.kve", "", {}, false, "iLaF"},
        {"song.bin", std::string("MThd\0\0\0\6", 8), {"Midi", "WAVE"}, true, "Midi"},
        {"wave.bin", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), {"Midi", "WAVE"}, true, "WAVE"},
        {"riff.bin", std::string("RIFF\x10\0\0\0AVI LIST", 16), {"Midi", "WAVE"}, true, "0"},
        {"song2.bin", "MThd", {"Midi", "WAVE"}, false, "0"}, // sniffing not allowed
        {"noise.bin", std::string("\x7f\x00zz", 4), {"Midi", "WAVE"}, true, "0"},
        {"pic.bin", "GIF", {"GIFf"}, true, "GIFf"},
        {"pic2.bin", "GI", {"GIFf"}, true, "GIFf"}, // a short file: its own bytes
        {"pic3.bin", "GX", {"GIFf"}, true, "0"},
        {"empty.bin", "", {"GIFf", "Midi"}, true, "0"},
        {"noext", "just text\n", {"Midi", "TEXT"}, true, "TEXT"},
        {"photo", std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), {"TEXT", "JPEG"}, true, "JPEG"},
        {"aiff", std::string("FORM\0\0\0\0AIFC", 12), {"AIFF"}, true, "AIFF"},
        {"movie", std::string("\0\0\0\x10moov", 8), {"MooV"}, true, "MooV"},
        {"next", ".snd", {"NxTS"}, true, "NxTS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(type_of(c.name, c.bytes, c.types, c.sniff), c.want) << c.name;

    t_fourcc type = 0;
    const t_fourcc midi = fourcc("Midi");
    // Uses the files the loop above left in the folder. The call returns 1 and sets the type on a
    // match, and 0 both for bytes that don't match and for a file that isn't there.
    EXPECT_EQ(fileformat_sniff("song.bin", app, &type, &midi, 1), 1);
    EXPECT_EQ(type, midi);
    EXPECT_EQ(fileformat_sniff("noise.bin", app, &type, &midi, 1), 0);
    EXPECT_EQ(fileformat_sniff("missing.bin", app, &type, &midi, 1), 0);
}

TEST_F(Types, FileFormatRegistrations) {
    // The extension is normalized before it is stored: "MID" becomes ".mid", which is why the next
    // call counts as identical.
    files::fileformat(gensym("Midi"), gensym("MID"), 0);
    files::fileformat(gensym("Midi"), gensym(".mid"), 0); // identical: not added again
    EXPECT_EQ(files::extensions_of(fourcc("Midi"), false), std::vector<std::string>{".mid"});
    EXPECT_EQ(type_of("x.mid", "MThd", {}), "Midi");
    // With a single type registered for ".mid" the extension decides alone. The bytes "text" still
    // give "Midi", although type_of allows sniffing here.
    EXPECT_EQ(type_of("y.mid", "text", {}), "Midi");

    // A second type for the extension: both are sniffed between.
    files::fileformat(gensym("TEXT"), gensym(".mid"), 1);
    EXPECT_EQ(type_of("x.mid", "MThd", {}), "Midi");
    // Now that two types share ".mid", the same file changes type, because its bytes are asked and
    // they don't start with MThd.
    EXPECT_EQ(type_of("y.mid", "text", {}), "TEXT");
    // Passing true leaves out the secondary extensions: the ".mid" registered for "TEXT" above
    // with a last argument of 1 is missing from the list.
    EXPECT_EQ(files::extensions_of(fourcc("TEXT"), true),
              (std::vector<std::string>{".txt", ".pat"}));
    // A three-letter type is padded with a space.
    files::fileformat(gensym("abc"), gensym("abc"), 0);
    EXPECT_EQ(type_of("z.abc", "", {}), "abc ");

    files::fileformat(gensym("TEXT"), gensym(""), 0);
    EXPECT_TRUE(cap.has(test::err("fileformat: needs a type and an extension")));
}

TEST_F(Types, DefineSniffer) {
    // The first atom names the type and each later one stands for a byte position: a long must
    // equal the byte and "*" accepts any. The float isn't compared as the byte 1, since "?" still
    // matches in its place.
    t_atom argv[] = {atom_sym(gensym("XyZw")), atom_long('K'), atom_sym(gensym("*")),
                     atom_long('V'), atom_float(1.5f)};
    files::definesniffer(5, argv);
    EXPECT_EQ(type_of("a.dat", "KxV?", {"XyZw"}), "XyZw");
    // Fails at the third position only: W where the pattern wants V.
    EXPECT_EQ(type_of("b.dat", "KxW?", {"XyZw"}), "0");
    // The first sniffer of a type wins.
    t_atom again[] = {atom_sym(gensym("XyZw")), atom_long('Q')};
    files::definesniffer(2, again);
    // K isn't the Q of the second definition, so this match comes from the first pattern, which is
    // still in force.
    EXPECT_EQ(type_of("c.dat", "KxV?", {"XyZw"}), "XyZw");
    // A plug-in's own test.
    fileformat_installsniffer(
        fourcc("odd "),
        [](const unsigned char* b, long n, const short*) -> short { return n > 0 && (b[0] & 1); },
        1, nullptr);
    // The installed function tests the lowest bit of the first byte: "a" is 97, odd, and matches;
    // "b" is 98, even, and doesn't. Its n > 0 check comes first, so b[0] isn't read from an empty
    // buffer.
    EXPECT_EQ(type_of("d.dat", "a", {"odd "}), "odd ");
    EXPECT_EQ(type_of("e.dat", "b", {"odd "}), "0");

    // A count of 1 hides the remaining atoms of argv, leaving a type without any bytes.
    files::definesniffer(1, argv);
    EXPECT_TRUE(cap.has(test::err("definesniffer: needs a type and at least one byte")));
}

TEST_F(Types, DialogFilters) {
    const t_fourcc types[] = {fourcc("TEXT"), fourcc("kivb"), fourcc("none")};
    // Starts at a value no filter index can have, so a call that forgets to set it fails the check
    // below.
    int selected = -1;
    auto open = files::dialog_filters(types, 3, false, &selected);
    // Three types give four filters: all files, all documents, "TEXT" and "kivb". The type "none"
    // has no extensions and gets no entry.
    ASSERT_EQ(open.size(), 4u);
    EXPECT_EQ(open[0].label, "All Files (*.*)");
    EXPECT_EQ(open[0].pattern, "*.*");
    // The extension lists of the types are joined without removing repeats, so ".pat" and ".help"
    // appear twice. Only the first extension carries an asterisk in this label, unlike the labels
    // of single types.
    EXPECT_EQ(open[1].label, "All Documents (*.txt, .pat, .help, .kvb, .pat, .help)");
    EXPECT_EQ(open[1].pattern, "*.txt;*.pat;*.help;*.kvb;*.pat;*.help");
    EXPECT_EQ(open[2].label, "TEXT Files (*.txt, *.pat, *.help)");
    EXPECT_EQ(open[2].pattern, "*.txt;*.pat;*.help");
    EXPECT_EQ(open[3].label, "kivb Files (*.kvb, *.pat, *.help)");
    EXPECT_EQ(selected, 1);

    std::vector<t_fourcc> kinds;
    auto save = files::dialog_filters(types, 2, true, &selected, &kinds);
    // Saving has no "All Documents" entry, so index 1 is now the first offered type instead.
    ASSERT_EQ(save.size(), 3u);
    EXPECT_EQ(save[1].label, "TEXT Files (*.txt, *.pat, *.help)");
    // kinds runs parallel to the filters, with 0 for "All Files", so a chosen filter index leads
    // straight to its type.
    EXPECT_EQ(kinds, (std::vector<t_fourcc>{0, types[0], types[1]}));
    EXPECT_EQ(selected, 1);

    auto none = files::dialog_filters(nullptr, 0, false, &selected);
    EXPECT_EQ(none.size(), 1u);
    EXPECT_EQ(selected, 0);
}

// A dialog service that answers from a script and records what it was asked.
struct Script : files::DialogService {
    // What run returns: the tests use 0 for a choice, 1 for cancel and a negative number for a
    // failure.
    int answer = 0;
    files::DialogResult result;
    std::vector<files::DialogRequest> asked;
    // The result is copied out whatever the answer is, so callers have to look at the return value
    // before using it.
    int run(const files::DialogRequest& r, files::DialogResult& out) override {
        asked.push_back(r);
        out = result;
        return answer;
    }
};

TEST_F(Types, ScriptedDialogs) {
    Script script;
    // The service is handed over as a pointer to this local object and is taken away again at the
    // end of the test.
    files::set_dialog_service(&script);
    t.file("app/docs/song.pat", std::string("\x02\0\0\0pkiv", 8));

    open_promptset("Open a patch");
    script.result.chosen = t.at("app/docs/song.pat");
    const t_fourcc docs[] = {fourcc("TEXT"), fourcc("kivb")};
    char name[KIV_MAX_FILENAME_CHARS] = "";
    t_path p = 0;
    t_fourcc type = 0;
    ASSERT_EQ(open_dialog(name, &p, &type, docs, 2), 0);
    EXPECT_STREQ(name, "song.pat");
    EXPECT_EQ(p, files::path_of_folder(t.at("app/docs")));
    // The type comes from the file's bytes, since ".pat" belongs to both offered types.
    EXPECT_EQ(type, fourcc("kivb"));
    EXPECT_EQ(script.asked.back().prompt, "Open a patch");
    EXPECT_EQ(script.asked.back().kind, files::DialogRequest::open);
    EXPECT_EQ(script.asked.back().selected_filter, 1);

    // Saving: the type follows the filter in use, else the offered order.
    short binary = 1;
    std::strcpy(name, "untitled");
    // The filter -1 says that the dialog reported none, so the first offered type decides.
    script.result = {t.at("app/docs/new.pat"), -1};
    ASSERT_EQ(saveas_dialog(name, &p, &binary), 0);
    EXPECT_EQ(binary, 2);
    EXPECT_STREQ(name, "new.pat");
    EXPECT_EQ(script.asked.back().initial_name, "untitled");
    EXPECT_EQ(script.asked.back().default_extension, "kvb");
    binary = 0;
    ASSERT_EQ(saveas_dialog(name, &p, &binary), 0);
    EXPECT_EQ(binary, 0);
    EXPECT_EQ(script.asked.back().default_extension, "txt");
    binary = 0;
    // Index 0 is "All Files" and 1 is "TEXT", so 2 is "kivb". It overrides the "TEXT" first order
    // that binary = 0 asked for.
    script.result.filter = 2; // "kivb Files" chosen explicitly
    ASSERT_EQ(saveas_dialog(name, &p, &binary), 0);
    EXPECT_EQ(binary, 2);
    ASSERT_EQ(saveas_dialog(name, &p, nullptr), 0);

    // Cancel is silent; a failing dialog is reported.
    script.answer = 1;
    EXPECT_EQ(open_dialog(name, &p, &type, docs, 2), 1);
    EXPECT_TRUE(cap.lines().empty());
    script.answer = -5;
    // The caller gets the same 1 as for a cancel; only the posted message tells the two apart.
    EXPECT_EQ(open_dialog(name, &p, &type, docs, 2), 1);
    EXPECT_TRUE(cap.has(test::err("Error in file open dialog!")));
    EXPECT_EQ(saveasdialog_extended(name, &p, &type, docs, 2), 1);
    EXPECT_TRUE(cap.has(test::err("Error in save dialog!")));

    script.answer = 0;
    script.result.chosen = t.at("app/docs");
    short result = -1;
    // getfolder returns the folder's identifier and reports through its argument: 0 for a choice,
    // 1 for a cancel, when the return value is -1.
    EXPECT_EQ(getfolder(&result), files::path_of_folder(t.at("app/docs")));
    EXPECT_EQ(result, 0);
    script.answer = 1;
    EXPECT_EQ(getfolder(&result), -1);
    EXPECT_EQ(result, 1);

    // Without a service every dialog is cancelled.
    files::set_dialog_service(nullptr);
    EXPECT_EQ(open_dialog(name, &p, &type, docs, 2), 1);
}

} // namespace
