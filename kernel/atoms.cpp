// The textual form of one atom: readatom (text to atom) and postatom (atom
// to console text). readatom is the tokenizer under every message-text
// parser, so it never fails: malformed numbers become symbols, and it never
// writes more than 4095 characters and a NUL into the caller's buffer.
#include "kernel/kernel_int.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kiv {
namespace {

constexpr long kTokenMax = 4095;

// A NUL byte in message text counts as white space: a symbol's text ends at
// its first NUL, so a NUL inside a token would cut the symbol short.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0;
}

// Classifies a finished token (len > 0) into *atom.
void classify(const char* tok, long len, bool first_escaped, t_atom* atom) {
    // $n and $n-rest
    if (!first_escaped && tok[0] == '$' && len >= 2 && tok[1] >= '0' && tok[1] <= '9') {
        if (len == 2) {
            atom->kind = A_DOLLAR;
            atom->value.i = tok[1] - '0';
            return;
        }
        if (!(tok[2] >= '1' && tok[2] <= '9')) {
            atom->kind = A_DOLLAR_SYMBOL;
            atom->value.sym = gensym(tok + 1);
            return;
        }
    }
    // Number scan.
    const char* p = tok;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    }
    int dots = 0;
    bool hex = false;
    bool number = true;
    for (const char* q = p; *q; ++q) {
        char c = *q;
        if (c >= '0' && c <= '9') continue;
        if (c == '.') {
            ++dots;
            continue;
        }
        if (c == 'x' && q == p + 1 && p[0] == '0' && !neg) {
            hex = true;
            continue;
        }
        if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) continue;
        number = false;
        break;
    }
    if (hex && (p[2] == 0 || dots)) number = false; // "0x" alone, or a hex float
    bool lone_minus = (len == 1 && tok[0] == '-');
    if (number && !lone_minus) {
        if (dots == 0) {
            long long v;
            if (hex) {
                // Hexadecimal keeps its 32-bit pattern: 0xFFFFFFFF is -1.
                v = static_cast<int32_t>(static_cast<uint32_t>(std::strtoull(p + 2, nullptr, 16)));
            } else {
                errno = 0;
                v = std::strtoll(tok, nullptr, 10);
                // Decimal saturates at the 32-bit limits.
                if (v > INT32_MAX || (errno == ERANGE && !neg)) v = INT32_MAX;
                if (v < INT32_MIN || (errno == ERANGE && neg)) v = INT32_MIN;
            }
            atom->kind = A_LONG;
            atom->value.i = static_cast<int32_t>(v);
            return;
        }
        if (dots == 1 && len > 1) {
            atom->kind = A_FLOAT;
            atom->value.f = static_cast<float>(std::strtod(tok, nullptr));
            return;
        }
    }
    atom->kind = A_SYMBOL;
    atom->value.sym = gensym(tok);
}

} // namespace

std::string atom_text(const t_atom& a) {
    char buf[64];
    switch (a.kind) {
    case A_LONG: std::snprintf(buf, sizeof buf, " %ld", (long)a.value.i); return buf;
    case A_FLOAT: std::snprintf(buf, sizeof buf, " %f", (double)a.value.f); return buf;
    case A_SYMBOL: return std::string(" ") + (a.value.sym ? a.value.sym->name : "");
    case A_OBJECT:
        return std::string(" (") + (is_live(a.value.obj) ? class_name(a.value.obj)->name : "?") + ")";
    case A_SEMICOLON: return "; ";
    case A_COMMA: return ", ";
    case A_DOLLAR: std::snprintf(buf, sizeof buf, " $%ld", (long)a.value.i); return buf;
    case A_NOTHING: return "(end) ";
    default: return " ?";
    }
}

} // namespace kiv

extern "C" {

KIV_API short readatom(char* buffer, char** text, long* position, long length, t_atom* atom) {
    using namespace kiv;
    const char* s = (text && *text) ? *text : "";
    if (!text || !*text) length = 0; // no characters, whatever the length says
    long pos = *position;
    if (pos < 0) pos = 0;
    while (pos < length && is_space(s[pos])) ++pos;
    if (pos >= length) {
        buffer[0] = 0;
        *position = length;
        return 0;
    }
    if (s[pos] == ';' || s[pos] == ',') {
        atom->kind = s[pos] == ';' ? A_SEMICOLON : A_COMMA;
        atom->value.i = 0;
        buffer[0] = s[pos];
        buffer[1] = 0;
        *position = pos + 1;
        return 1;
    }

    long n = 0;              // characters in buffer
    bool quoted = false;     // inside a quoted stretch
    long open_at = 0;        // buffer index where the stretch began
    bool stretch_space = false;
    bool first_escaped = false;
    while (pos < length && n < kTokenMax) {
        char c = s[pos];
        if (c == '\\') {
            ++pos;
            if (pos >= length) break;
            if (n == 0) first_escaped = true;
            buffer[n++] = s[pos++];
            continue;
        }
        if (c == ';' || c == ',') {
            if (quoted && n == open_at) buffer[n++] = ' ';
            break; // left for the next call
        }
        if (c == '"') {
            ++pos;
            if (!quoted) {
                quoted = true;
                open_at = n;
                stretch_space = false;
            } else {
                quoted = false;
                // A stretch without blanks keeps its quotes.
                if (!stretch_space && n + 2 <= kTokenMax) {
                    std::memmove(buffer + open_at + 1, buffer + open_at, (size_t)(n - open_at));
                    buffer[open_at] = '"';
                    n += 1;
                    buffer[n++] = '"';
                }
            }
            continue;
        }
        if (is_space(c)) {
            if (!quoted) break;
            stretch_space = true;
        }
        buffer[n++] = c;
        ++pos;
    }
    buffer[n] = 0;
    *position = pos;
    if (n == 0) return 0;
    classify(buffer, n, first_escaped, atom);
    return 1;
}

KIV_API void postatom(const t_atom* atom) {
    if (!atom) return;
    kiv::post_append(kiv::atom_text(*atom).c_str());
}

} // extern "C"
