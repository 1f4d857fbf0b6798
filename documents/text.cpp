// Message text: parsing into binbufs and the text form of atoms.
//
// Parsing runs readatom over the caller's text in batches of 256 atoms,
// each appended with generous growth; running out of memory empties the
// binbuf. The text form writes what readatom reads back: symbols are
// escaped ("\" before ",", ";", "\" and a double quote, and before a
// leading "$1".."$9") and wrapped in double quotes when they hold white
// space; each ";" is followed by CR LF.
#include "documents/documents_int.h"
#include "toolbox/memory.h"

#include <cmath>
#include <cstdio>

namespace kiv {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Parses text into b (appending). symbols: separators become the symbols
// ";" and ",". false when memory ran out: for the binbuf, or for a new
// symbol (readatom then gives a symbol atom without its symbol).
bool parse_into(t_binbuf* b, char** text, long length, bool symbols) {
    set_grow_failed(false);
    if (!text || !*text) length = 0; // no characters, whatever the length says
    char buf[4096];
    t_atom batch[256];
    int n = 0;
    long pos = 0;
    static t_symbol* s_semi = gensym(";");
    static t_symbol* s_comma = gensym(",");
    while (readatom(buf, text, &pos, length, &batch[n])) {
        if ((batch[n].kind == A_SYMBOL || batch[n].kind == A_DOLLAR_SYMBOL) && !batch[n].value.sym)
            return false;
        if (symbols) {
            if (batch[n].kind == A_SEMICOLON)
                batch[n] = atom_sym(s_semi);
            else if (batch[n].kind == A_COMMA)
                batch[n] = atom_sym(s_comma);
        }
        if (++n == 256) {
            if (!binbuf_add(b, n, batch, true)) return false;
            n = 0;
        }
    }
    return n == 0 || binbuf_add(b, n, batch, true);
}

} // namespace

bool HandleText::grow(long need) {
    if (!ok_) return false;
    long want = cap_ < 64 ? 64 : cap_;
    while (want < need)
        want *= 2;
    tb::SetHandleSize(h_, want);
    if (tb::MemError() != tb::noErr) {
        ok_ = false;
        return false;
    }
    cap_ = want;
    return true;
}

bool HandleText::finish() {
    if (!ok_) return false;
    tb::SetHandleSize(h_, n_);
    // A failed shrink leaves spare bytes after the text, which is harmless.
    if (tb::MemError() != tb::noErr && tb::GetHandleSize(h_) < n_) ok_ = false;
    return ok_;
}

void float_text(double v, std::string& out) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", v);
    std::string t(buf);
    size_t dot = t.find('.');
    if (dot == std::string::npos) {
        out += t;
        return;
    }
    while (t.size() > dot + 1 && t.back() == '0')
        t.pop_back();
    size_t decimals = t.size() - dot - 1;
    if (std::fabs(std::trunc(v)) >= 2 && dot > 0 && decimals >= 5) {
        const char* d = t.c_str() + dot + 1;
        std::string head = t.substr(0, dot + 1); // integer part and "."
        if (d[1] == '9' && d[2] == '9') {
            if (d[0] == '9') {
                double ip = std::trunc(v) + (v < 0 ? -1.0 : 1.0);
                std::snprintf(buf, sizeof buf, "%.0f.", ip);
                t = buf;
            } else {
                t = head + static_cast<char>(d[0] + 1);
            }
        } else if (d[2] == '9' && d[3] == '9') {
            t = head + d[0] + static_cast<char>(d[1] + 1);
        } else if ((d[2] == '0' && d[3] == '0') || (d[1] == '0' && d[2] == '0')) {
            if (d[1] != '0')
                t = head + d[0] + d[1];
            else if (d[0] == '0')
                t = head;
            else
                t = head + d[0];
        }
    }
    out += t;
}

void escape_text(const char* s, std::string& out, bool stored) {
    if (s[0] == '$' && s[1] >= (stored ? '0' : '1') && s[1] <= '9') out += '\\';
    for (; *s; ++s) {
        char c = *s;
        if (c == ',' || c == ';' || c == '\\' || c == '"') out += '\\';
        out += c;
    }
}

bool needs_escape(const char* s) {
    if (s[0] == '$' && s[1] >= '0' && s[1] <= '9') return true;
    for (; *s; ++s)
        if (*s == ',' || *s == ';' || *s == '\\') return true;
    return false;
}

void atom_message_text(const t_atom& a, std::string& out) {
    char buf[64];
    switch (a.kind) {
    case A_LONG: {
        // "%ld", without the cost of a format call.
        int64_t v = a.value.i;
        uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        char* e = buf + sizeof buf;
        char* p = e;
        do {
            *--p = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0) *--p = '-';
        out.append(p, static_cast<size_t>(e - p));
        break;
    }
    case A_FLOAT:
        float_text(a.value.f, out);
        break;
    case A_SYMBOL: {
        const char* s = a.value.sym ? a.value.sym->name : "";
        bool blank = false, special = s[0] == '$';
        size_t len = 0;
        for (const char* q = s; *q; ++q, ++len) {
            char c = *q;
            if (is_blank(c))
                blank = true;
            else if (c == ',' || c == ';' || c == '\\' || c == '"')
                special = true;
        }
        if (!blank && !special) {
            out.append(s, len); // the common case: written as it is
            break;
        }
        if (blank) out += '"';
        escape_text(s, out);
        if (blank) out += '"';
        break;
    }
    case A_OBJECT:
        out += '(';
        out += is_live(a.value.obj) ? class_name(a.value.obj)->name : "?";
        out += ')';
        break;
    case A_SEMICOLON:
        out += ";\r\n";
        break;
    case A_COMMA:
        out += ',';
        break;
    case A_DOLLAR:
        std::snprintf(buf, sizeof buf, "$%ld", (long)a.value.i);
        out += buf;
        break;
    case A_DOLLAR_SYMBOL: {
        // White space cannot be quoted after the "$": it is escaped instead.
        out += '$';
        std::string esc;
        escape_text(a.value.sym ? a.value.sym->name : "", esc);
        for (char c : esc) {
            if (is_blank(c)) out += '\\';
            out += c;
        }
        break;
    }
    default:
        out += "???";
        break;
    }
}

std::string binbuf_string(t_binbuf* b) {
    std::string text, scratch;
    StringText out{text};
    long i = 0, v = 0;
    write_message_text([&](t_atom& a) { return binbuf_getatom(b, &i, &v, &a) == 0; }, scratch, out);
    return text;
}

short binbuf_text_append_symbols(t_binbuf* b, const char* text, long length) {
    if (!b || !b->storage) return 1;
    char* t = const_cast<char*>(text);
    if (!parse_into(b, &t, length, true)) {
        binbuf_clear(b);
        return 1;
    }
    return 0;
}

} // namespace kiv

using namespace kiv;

extern "C" {

KIV_API short binbuf_text(t_binbuf* b, char** text, long length) {
    if (!b || !b->storage) return 1;
    binbuf_clear(b);
    if (!parse_into(b, text, length, false)) {
        binbuf_clear(b);
        return 1;
    }
    return 0;
}

KIV_API short binbuf_totext(t_binbuf* b, char** text, long* length) {
    if (length) *length = 0;
    if (!text) return 1;
    HandleText out(text);
    if (b && b->storage) {
        long i = 0, v = 0;
        std::string scratch;
        write_message_text([&](t_atom& a) { return binbuf_getatom(b, &i, &v, &a) == 0; }, scratch,
                           out);
    }
    if (!out.finish()) {
        tb::SetHandleSize(text, 1);
        return 1;
    }
    if (length) *length = out.size();
    return 0;
}

} // extern "C"
