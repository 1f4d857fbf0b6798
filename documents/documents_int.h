// Private to the documents library.
//
// Binbuf storage: one handle holding the kind area (one byte per atom, then
// a 0 byte, padded to value_offset, a multiple of 4) followed by the value
// area (each atom's value, packed, in order). Values: long and dollar 4
// bytes, float 8 (a double), symbol, object and dollar_symbol one pointer,
// separators none. The handle may be larger than `used` (room to grow).
//
// Invariants: 4 <= value_offset; count + 1 <= value_offset; kinds[count] is
// 0; value_offset <= used <= handle size; the sum of the value sizes of the
// kinds equals used - value_offset. Every change bumps `generation`, which
// the evaluator compares to know when its cursors must be recomputed.
#pragma once

#include <string>

#include "documents/documents.h"

#include <cstring>

struct kiv_binbuf {
    t_object ob;
    char** storage;      // toolbox handle
    long value_offset;   // start of the value area in the storage
    long count;          // atoms held
    long used;           // end of the value area
    uint32_t generation; // bumped by every change
};

namespace kiv {

// Bytes a value of this kind takes in the value area; -1 for kinds that are
// never stored (A_NOTHING and kinds outside a byte).
inline int value_size(int kind) {
    switch (kind) {
    case A_LONG:
    case A_DOLLAR:
        return 4;
    case A_FLOAT:
        return 8;
    case A_SYMBOL:
    case A_OBJECT:
    case A_DOLLAR_SYMBOL:
        return static_cast<int>(sizeof(void*));
    case A_SEMICOLON:
    case A_COMMA:
        return 0;
    default:
        return (kind > 0 && kind < 256) ? 4 : -1;
    }
}

// Reads the value of kind at p into a.
inline void read_value(int kind, const char* p, t_atom& a) {
    a.kind = static_cast<int16_t>(kind);
    switch (value_size(kind)) {
    case 8:
        if (kind == A_FLOAT) {
            double d;
            std::memcpy(&d, p, 8);
            a.value.f = static_cast<float>(d);
        } else {
            void* v;
            std::memcpy(&v, p, sizeof v);
            a.value.sym = static_cast<t_symbol*>(v);
        }
        break;
    case 4: {
        int32_t i;
        std::memcpy(&i, p, 4);
        a.value.i = i;
        break;
    }
    default:
        a.value.i = 0;
        break;
    }
}

// Appends atoms without conversion. generous: grow with room to spare (text
// parsing, append, insert). false when memory ran out: reported with the
// warning "couldn't grow binbuf to %ld", the grow-failure flag is set and
// nothing is added.
bool binbuf_add(t_binbuf* b, long n, const t_atom* atoms, bool generous);
// The value-area position of atom index (walks the kinds).
long binbuf_value_pos(const t_binbuf* b, long index);
// Marks that an append ran out of memory / clears the mark (per thread).
void set_grow_failed(bool on);

// Conversions of caller atoms made by binbuf_set and binbuf_append (in place).
void convert_message_atoms(long argc, t_atom* argv);
// Text with each "\" removed and the character after it kept.
std::string unescape(const char* s);
// Appends the escaped form of a symbol's text (without quoting): a "\"
// before every ",", ";", "\" and double quote, and before a leading "$"
// followed by a digit 1 to 9 (stored: 0 to 9, see atom_to_stored).
void escape_text(const char* s, std::string& out, bool stored = false);
// True when a symbol's text needs escaping in the stored form.
bool needs_escape(const char* s);

// A growable text that ends up in a toolbox handle.
class HandleText {
  public:
    explicit HandleText(char** h) : h_(h) {}
    bool ok() const { return ok_; }
    long size() const { return n_; }
    void put(char c) {
        if (n_ >= cap_ && !grow(n_ + 1)) return;
        (*h_)[n_++] = c;
    }
    void put(const char* s, long len) {
        if (n_ + len > cap_ && !grow(n_ + len)) return;
        std::memcpy(*h_ + n_, s, (size_t)len);
        n_ += len;
    }
    // Sets the handle to exactly the text written; false when anything
    // failed.
    bool finish();

  private:
    bool grow(long need);
    char** h_;
    long n_ = 0;
    long cap_ = 0;
    bool ok_ = true;
};

// Writes the text form of atoms (binbuf_totext and atombuf_totext) to out.
// `next` yields the atoms one by one.
// A text that ends up in a std::string (same operations as HandleText).
struct StringText {
    std::string& s;
    bool ok() const { return true; }
    void put(char c) { s += c; }
    void put(const char* p, long len) { s.append(p, (size_t)len); }
};

template <class Next, class Out>
void write_message_text(Next&& next, std::string& scratch, Out& out) {
    t_atom a;
    bool first = true;
    bool after_semicolon = false;
    while (next(a) && out.ok()) {
        bool sep = a.kind == A_SEMICOLON || a.kind == A_COMMA;
        if (!first && !sep && !after_semicolon) out.put(' ');
        scratch.clear();
        atom_message_text(a, scratch);
        out.put(scratch.data(), static_cast<long>(scratch.size()));
        first = false;
        after_semicolon = a.kind == A_SEMICOLON;
    }
}

// The binary document files (binary.cpp): binbuf_read_path and
// binbuf_write_path with the binary option end here. 0 or 1, failures
// reported with display first.
short binary_read(t_binbuf* b, const char* path, const char* display);
short binary_write(t_binbuf* b, const char* path, const char* display);

// A document's full POSIX name from a name and folder, through the resolver
// the file layer installed (file.cpp). False when it has none.
bool resolve_document_name(const char* name, t_path path, std::string& out);

// The toolbox's file code (-43 file not found...) of an errno value or
// tb::kNotRegularFile, as file messages show it.
int file_error_number(int err);

} // namespace kiv
