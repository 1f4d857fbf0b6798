// Message text over arbitrary bytes: text -> binbuf -> text -> binbuf must
// never crash, leak or read out of bounds, and the text form must be stable
// (what was written reads back to the same text). Box text takes the
// document path too: content -> stored record -> text -> content must give
// the same atoms back.
#include "documents/documents.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

std::string totext(t_binbuf* b) {
    char** h = newhandle(0);
    long n = 0;
    if (binbuf_totext(b, h, &n) != 0) std::abort();
    std::string s(*h, (size_t)n);
    disposhandle(h);
    return s;
}

short parse(t_binbuf* b, std::string& text) {
    char* p = text.data();
    return binbuf_text(b, &p, (long)text.size());
}

// Atoms whose text form cannot come back the same way: floats (the text
// form rounds), and symbols long enough that escaping can push them past
// the 4095-character token limit.
bool exact(const t_atombuf* c) {
    const t_atom* a = c->atoms;
    for (long i = 0; i < c->count; ++i) {
        if (a[i].kind == A_FLOAT) return false;
        if ((a[i].kind == A_SYMBOL || a[i].kind == A_DOLLAR_SYMBOL) &&
            std::strlen(a[i].value.sym->name) > 1000)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (kiv::kernel_init(), true);
    (void)ready;
    std::vector<char> bytes(data, data + size); // exactly size bytes: overruns show
    char* p = bytes.data();

    t_binbuf* b = binbuf_new();
    if (binbuf_text(b, &p, (long)size) != 0) std::abort();
    std::string once = totext(b);
    t_binbuf* again = binbuf_new();
    if (parse(again, once) != 0) std::abort();
    std::string twice = totext(again);
    t_binbuf* third = binbuf_new();
    if (parse(third, twice) != 0) std::abort();
    if (totext(third) != twice) std::abort();

    // Box text through the document's stored form.
    t_atombuf* content = nullptr;
    atombuf_text(&content, &p, (long)size);
    t_binbuf* doc = binbuf_new();
    atombuf_savebox(content, doc, gensym("newex"), 1, 2, 3, 4, 0, 0);
    std::string file = totext(doc);
    t_binbuf* read = binbuf_new();
    if (parse(read, file) != 0) std::abort();
    std::vector<t_atom> stored;
    long i = 0, v = 0;
    t_atom a;
    while (binbuf_getatom(read, &i, &v, &a) == 0)
        stored.push_back(a);
    if (stored.size() < 7 || stored.back().kind != A_SEMICOLON) std::abort();
    t_atombuf* back = nullptr;
    atombuf_set(&back, stored.data() + 6, (short)(stored.size() - 7));
    // (A NUL byte cuts a token's symbol short inside readatom, which can make
    // atoms no text produces, such as a $ symbol of one digit.)
    bool has_nul = std::memchr(data, 0, size) != nullptr;
    if (!has_nul && exact(content) && !atombuf_equal(back, content->count, content->atoms))
        std::abort();
    char** h = newhandle(0);
    if (atombuf_totext(back, h) < 0) std::abort();
    disposhandle(h);

    // The same bytes as a document file read a part at a time, through a
    // small window: the parts hold the atoms of the whole text.
    static const std::string path = "/tmp/kiv-fuzz-reader-" + std::to_string(::getpid());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        t_binbuf* whole = binbuf_new();
        t_binbuf* parts = binbuf_new();
        if (kiv::document_read_path(whole, path.c_str(), false, "fuzz") == 0 &&
            kiv::last_read_format() == kiv::DocFormat::text) {
            kiv::DocumentReader reader(16);
            if (reader.open(path.c_str(), false, "fuzz") != 0) std::abort();
            int got;
            while ((got = reader.next(parts, 3)) > 0) {
            }
            if (got < 0 || totext(parts) != totext(whole)) std::abort();
        }
        freeobject(reinterpret_cast<t_object*>(whole));
        freeobject(reinterpret_cast<t_object*>(parts));
        std::remove(path.c_str());
    }

    atombuf_free(back);
    atombuf_free(content);
    for (t_binbuf* x : {b, again, third, doc, read})
        freeobject(reinterpret_cast<t_object*>(x));
    return 0;
}
