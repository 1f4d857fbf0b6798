// Mac Roman, the character set of documents, symbols and the console, to and
// from UTF-8 for everything shown outside the program's own drawing.
#include "kernel/kernel.h"
#include "toolbox/charset.h"

namespace kiv {
namespace {

void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string macroman_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80) out += static_cast<char>(c);
        else put_utf8(out, tb::MacRomanToUnicode(c));
    }
    return out;
}

std::string utf8_to_macroman(std::string_view text) {
    // Code points below 0x10000 to Mac Roman (0: none), made once.
    static const auto* table = [] {
        auto* t = new uint8_t[0x10000]();
        for (int k = 0; k < 128; ++k)
            t[tb::kMacRomanHigh[k]] = static_cast<uint8_t>(0x80 + k);
        return t;
    }();
    auto cont = [&](size_t at) { return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp;
        size_t len;
        // A sequence whose continuation bytes are missing is one bad byte
        // ("?"): the bytes after it are read on their own, so no line end or
        // letter is swallowed.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
            cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3F);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
            cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3F);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            cp = 0xFFFD;
            len = 4;
        } else {
            cp = 0xFFFD;
            len = 1;
        }
        i += len;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        uint8_t mapped = cp < 0x10000 ? table[cp] : 0;
        out += mapped ? static_cast<char>(mapped) : '?';
    }
    return out;
}

} // namespace kiv
