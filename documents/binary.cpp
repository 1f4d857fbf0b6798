// The binary document form: the atoms of a binbuf, each in one to five
// bytes, every symbol's text stored once.
//
// Layout: a 32-bit little-endian format number (2 when written; 2 and 3 are
// read alike), then the atoms until the end of the file. An atom's first
// byte holds a code in its high four bits and a small operand n in its low
// four bits:
//
//   0x5n          long n (0 to 15)
//   0x11 b        long 16 to 255 (one unsigned byte)
//   0x12 b b      long, 16 bits signed, little-endian
//   0x14 b b b b  long, 32 bits signed, little-endian
//   0x24 b b b b  float, IEEE single, little-endian
//   0x7n          symbol of index n (0 to 15)
//   0x31/32/34    symbol of a 1-, 2- or 4-byte index (2 and 4: signed)
//   0x9n, 0xD1/D2/D4  dollar_symbol, indices as for symbols
//   0xAn          semicolon      0xBn  comma      0xCn  dollar n
//
// Symbols and dollar_symbols share one table: indices count from 0 in the
// order of first appearance, and the first occurrence of an index carries
// the text, NUL-terminated, right after the index. The writer picks the
// shortest form for every long and index.
//
// Damage: a header that does not check reads nothing. Inside the atoms, the
// first fault (a byte that starts no atom, an atom cut off by the end of the
// file, a symbol index beyond the table) is reported with the document's
// name and ends the read; the atoms before it are kept, so a damaged
// document loads what it can, as a damaged text document does. Reading
// needs no more memory than the binbuf it fills and a table of at most one
// symbol per two bytes of the file.
#include "documents/documents_int.h"
#include "toolbox/wholefile.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace kiv {
namespace {

void put_le(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The index form of a symbol or dollar_symbol: short code (0x7 or 0x9) for
// 0 to 15, long code (0x3 or 0xD) with 1, 2 or 4 bytes otherwise.
void put_index(std::string& out, int short_code, int long_code, long index) {
    if (index <= 15) {
        out += static_cast<char>((short_code << 4) | index);
    } else if (index <= 255) {
        out += static_cast<char>((long_code << 4) | 1);
        put_le(out, static_cast<uint32_t>(index), 1);
    } else if (index <= 32767) {
        out += static_cast<char>((long_code << 4) | 2);
        put_le(out, static_cast<uint32_t>(index), 2);
    } else {
        out += static_cast<char>((long_code << 4) | 4);
        put_le(out, static_cast<uint32_t>(index), 4);
    }
}

class Encoder {
  public:
    explicit Encoder(std::string& out) : out_(out) {}
    void atom(const t_atom& a) {
        switch (a.kind) {
        case A_LONG: {
            int32_t v = a.value.i;
            if (v >= 0 && v <= 15) {
                out_ += static_cast<char>(0x50 | v);
            } else if (v >= 16 && v <= 255) {
                out_ += '\x11';
                put_le(out_, static_cast<uint32_t>(v), 1);
            } else if (v >= -32768 && v <= 32767) {
                out_ += '\x12';
                put_le(out_, static_cast<uint32_t>(v), 2);
            } else {
                out_ += '\x14';
                put_le(out_, static_cast<uint32_t>(v), 4);
            }
            break;
        }
        case A_FLOAT: {
            uint32_t bits;
            std::memcpy(&bits, &a.value.f, 4);
            out_ += '\x24';
            put_le(out_, bits, 4);
            break;
        }
        case A_SYMBOL:
            symbol(a.value.sym, 0x7, 0x3);
            break;
        case A_DOLLAR_SYMBOL:
            symbol(a.value.sym, 0x9, 0xD);
            break;
        case A_SEMICOLON:
            out_ += '\xA0';
            break;
        case A_COMMA:
            out_ += '\xB0';
            break;
        case A_DOLLAR:
            if (a.value.i >= 0 && a.value.i <= 15) {
                out_ += static_cast<char>(0xC0 | a.value.i);
                break;
            }
            [[fallthrough]];
        default:
            // An object, or a $ number the form cannot hold: skipped.
            check_failed("bf_putatom");
            break;
        }
    }

  private:
    void symbol(t_symbol* s, int short_code, int long_code) {
        if (!s) {
            check_failed("bf_putatom");
            return;
        }
        auto [it, fresh] = table_.try_emplace(s, static_cast<long>(table_.size()));
        put_index(out_, short_code, long_code, it->second);
        if (fresh) out_.append(s->name, std::strlen(s->name) + 1);
    }
    std::string& out_;
    std::unordered_map<t_symbol*, long> table_;
};

class Decoder {
  public:
    Decoder(const unsigned char* p, size_t n, const char* display)
        : p_(p), n_(n), display_(display) {}

    // Decodes the atom at the cursor into a. 1: an atom; 0: the end of the
    // data; -1: a fault (reported; the read ends); -2: no memory for a
    // symbol.
    int next(t_atom& a) {
        if (at_ >= n_) return 0;
        size_t start = at_;
        unsigned c = p_[at_++];
        unsigned code = c >> 4, n = c & 0xF;
        a.value.i = 0;
        switch (code) {
        case 0x5:
            a.kind = A_LONG;
            a.value.i = static_cast<int32_t>(n);
            return 1;
        case 0x1: {
            if (n != 1 && n != 2 && n != 4) return bad_byte(c, start);
            uint32_t v;
            if (!le(n, v, start)) return -1;
            a.kind = A_LONG;
            a.value.i = n == 1 ? static_cast<int32_t>(v)
                        : n == 2 ? static_cast<int16_t>(v)
                                 : static_cast<int32_t>(v);
            return 1;
        }
        case 0x2: {
            if (n != 4) error("%s: unknown floating-point size", display_);
            uint32_t v;
            if (!le(4, v, start)) return -1;
            a.kind = A_FLOAT;
            std::memcpy(&a.value.f, &v, 4);
            return 1;
        }
        case 0x7:
        case 0x9:
            return symbol(a, code == 0x9, static_cast<long>(n), start);
        case 0x3:
        case 0xD: {
            if (n != 1 && n != 2 && n != 4) return bad_byte(c, start);
            uint32_t v;
            if (!le(n, v, start)) return -1;
            long index = n == 1 ? static_cast<long>(v)
                         : n == 2 ? static_cast<long>(static_cast<int16_t>(v))
                                  : static_cast<long>(static_cast<int32_t>(v));
            return symbol(a, code == 0xD, index, start);
        }
        case 0xA:
            a.kind = A_SEMICOLON;
            return 1;
        case 0xB:
            a.kind = A_COMMA;
            return 1;
        case 0xC:
            a.kind = A_DOLLAR;
            a.value.i = static_cast<int32_t>(n);
            return 1;
        default:
            return bad_byte(c, start);
        }
    }

  private:
    int bad_byte(unsigned c, size_t start) {
        error("%s: bad file byte %u at byte %zu", display_, c, start);
        return -1;
    }
    void cut(size_t start) {
        error("%s: file ends inside the atom at byte %zu", display_, start);
    }
    bool le(unsigned bytes, uint32_t& v, size_t start) {
        if (n_ - at_ < bytes) {
            cut(start);
            return false;
        }
        v = 0;
        for (unsigned i = 0; i < bytes; ++i)
            v |= static_cast<uint32_t>(p_[at_ + i]) << (8 * i);
        at_ += bytes;
        return true;
    }
    int symbol(t_atom& a, bool dollar, long index, size_t start) {
        long next = static_cast<long>(table_.size());
        if (index < 0 || index > next) {
            error("%s: symbol index %ld out of range (%ld known) at byte %zu", display_, index,
                  next, start);
            return -1;
        }
        t_symbol* s;
        if (index == next) {
            const void* end = std::memchr(p_ + at_, 0, n_ - at_);
            if (!end) {
                cut(start);
                return -1;
            }
            const char* text = reinterpret_cast<const char*>(p_ + at_);
            at_ = static_cast<size_t>(static_cast<const unsigned char*>(end) - p_) + 1;
            s = gensym(text);
            if (!s) return -2;
            table_.push_back(s);
        } else {
            s = table_[static_cast<size_t>(index)];
        }
        a.kind = dollar ? A_DOLLAR_SYMBOL : A_SYMBOL;
        a.value.sym = s;
        return 1;
    }

    const unsigned char* p_;
    size_t n_;
    size_t at_ = 4;
    const char* display_;
    std::vector<t_symbol*> table_;
};

uint32_t header_number(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

bool binary_header(const unsigned char* data, size_t n) {
    if (n < 4) return false;
    uint32_t v = header_number(data);
    return v == 2 || v == 3;
}

void binary_encode(t_binbuf* b, std::string& out) {
    out.assign("\x02\0\0\0", 4);
    Encoder enc(out);
    long i = 0, v = 0;
    t_atom a;
    while (binbuf_getatom(b, &i, &v, &a) == 0)
        enc.atom(a);
}

short binary_decode(const unsigned char* data, size_t n, t_binbuf* b, const char* display,
                    BinaryReader reader) {
    if (n >= 4 && data[3] == 1) {
        error("%s: can't read old format files", display);
        return 1;
    }
    if (!binary_header(data, n)) {
        error(reader == BinaryReader::loader ? "%s: can't open, bad header." : "%s: bad magic number",
              display);
        return 1;
    }
    // Atoms go in by batches, with room to spare, as text parsing does.
    constexpr int kBatch = 256;
    t_atom batch[kBatch];
    int filled = 0;
    Decoder dec(data, n, display);
    bool grown = true;
    auto flush = [&] {
        if (filled > 0 && !binbuf_add(b, filled, batch, true)) grown = false;
        filled = 0;
        return grown;
    };
    for (;;) {
        int r = dec.next(batch[filled]);
        if (r == -2) grown = false;
        if (r <= 0) break;
        if (++filled == kBatch && !flush()) break;
    }
    if (!grown || !flush()) {
        binbuf_clear(b);
        if (reader == BinaryReader::loader) error("%s: can't read, out of memory", display);
        return 1;
    }
    return 0;
}

short binary_read(t_binbuf* b, const char* path, const char* display) {
    std::string bytes;
    bool opened = false;
    int e = tb::ReadRegularFile(path, bytes, &opened);
    if (e) {
        error(opened ? "%s: error %d reading file (%s)" : "%s: error %d opening file (%s)", display,
              file_error_number(e), tb::FileErrorText(e));
        return 1;
    }
    return binary_decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), b,
                         display, BinaryReader::generic);
}

short binary_write(t_binbuf* b, const char* path, const char* display) {
    std::string bytes;
    try {
        binary_encode(b, bytes);
    } catch (const std::bad_alloc&) {
        error("%s: out of memory before writing file", display);
        return 1;
    }
    bool creating = false;
    int e = tb::ReplaceFile(path, bytes.data(), bytes.size(), &creating);
    if (e) {
        error(creating ? "%s: error %d creating file (%s)" : "%s: error %d writing file (%s)",
              display, file_error_number(e), tb::FileErrorText(e));
        return 1;
    }
    return 0;
}

} // namespace kiv
