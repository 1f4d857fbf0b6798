// The resource manager and the text format of resource files.
//
// A file is parsed whole when it is opened; each resource's data is built
// then by its type's builder, found in one table (kTypeForms: cursor art
// becomes the 68-byte record, picture art a picture, and so on), and kept
// as bytes. Handles are made from those bytes on demand,
// one per resource at a time, and remembered in a table from handle to
// resource so that GetResInfo, ReleaseResource and friends can find their
// resource. Written files hold every resource as hex bytes; they read back
// to the same data.
//
// The chain is the list of open files in the order they were opened; a
// search starts at the current file and goes toward the oldest.
#include "toolbox/resources.h"
#include "toolbox/wholefile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace tb {
namespace {

// Owns the bytes of one resource. The struct has no destructor that disposes the handle, so code
// that drops a Res must first decide whether its handle is disposed, as CloseResFile does, or left
// to the caller, as RemoveResource does.
struct Res {
    ResType type;
    short id;
    std::string name;
    // The stored copy, separate from the block behind the handle. Edits made through the handle
    // reach these bytes only when WriteResource copies them back.
    std::vector<uint8_t> data;
    // Null until handle_for makes it, and null again after a release or detach. While it is set,
    // the manager's handle table has an entry for it, and the two must change together.
    Handle h = nullptr;
};

struct ResFile {
    short ref;
    std::string path; // empty for text opened from memory
    std::vector<std::unique_ptr<Res>> res;
    // Set by AddResource, RemoveResource and WriteResource, and cleared when write_file succeeds.
    // UpdateResFile writes nothing while it is false.
    bool dirty = false;
};

struct Manager {
    std::vector<std::unique_ptr<ResFile>> files;
    // The pairs hold plain pointers. They stay good when the vectors grow or shift because files
    // and resources live on the heap behind unique_ptr. An entry must be erased before its
    // resource or file is destroyed.
    std::map<Handle, std::pair<ResFile*, Res*>> handles;
    short current = 0; // reference number, 0 = none
    OSErr err = noErr;
    // Filled in when opening a file or text fails, and emptied by the next successful open. The
    // other calls report through err alone and leave this text as it was.
    std::string err_text;
};
// Never destroyed: files still open at exit keep their handles reachable,
// and nothing is torn down under code that runs from static destructors.
Manager& g = *new Manager;

ResFile* file_of(short ref) {
    for (auto& f : g.files)
        if (f->ref == ref) return f.get();
    return nullptr;
}

// Gives the place in the chain, which can't be worked out from the reference number: a reused low
// number can belong to the newest file. Searches count down from this index, so the -1 for an
// unknown or zero reference makes their loops run zero times.
int index_of(short ref) {
    for (size_t i = 0; i < g.files.size(); ++i)
        if (g.files[i]->ref == ref) return (int)i;
    return -1;
}

// Type and id together identify a resource within one file. parse refuses a second one and
// AddResource replaces the first, so the first match is the single match.
Res* find_in(ResFile* f, ResType type, short id) {
    for (auto& r : f->res)
        if (r->type == type && r->id == id) return r.get();
    return nullptr;
}

// Returns the existing handle if there is one, so two requests for a resource share one block and
// see each other's edits. Callers set err to noErr before calling, because a failed allocation
// sets memFullErr here and a later reset would hide it.
Handle handle_for(ResFile* f, Res* r) {
    if (r->h) return r->h;
    Handle h = NewHandle((Size)r->data.size());
    if (!h) {
        g.err = memFullErr;
        return nullptr;
    }
    // An empty resource still gets a handle, of size zero; there is just nothing to copy.
    if (!r->data.empty()) std::memcpy(*h, r->data.data(), r->data.size());
    HSetState(h, kHandleResource);
    r->h = h;
    g.handles[h] = {f, r};
    return h;
}

// ---------------------------------------------------------------------------
// The text format

struct Parser {
    std::istringstream in;
    std::string name;
    int line_no = 0;
    int block_line = 0; // the "resource" line of the block being built
    std::string error;
    bool no_memory = false; // the fault is a failed allocation, not the text

    // A fault of the whole block is reported at its "resource" line.
    bool fail_block(const std::string& why) {
        line_no = block_line;
        return fail(why);
    }
    bool fail(const std::string& why) {
        // The first fault wins: a later call leaves the message alone. The line number is read at
        // this moment, so line_no must already point at the line to blame.
        if (error.empty()) error = name + " line " + std::to_string(line_no) + ": " + why;
        return false;
    }
};

// A comment is "#" alone or followed by a space (art rows such as "#..#"
// are not comments).
bool is_comment(const std::string& t) {
    return t.empty() || (t[0] == '#' && (t.size() == 1 || t[1] == ' '));
}

// Also drops the carriage return that getline leaves at the end of lines from CRLF files. A string
// made up of white space gives an empty result.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\f\v"), b = s.find_last_not_of(" \t\r\f\v");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Splits a line into words; quoted words keep spaces and take escapes
// (\" \\ \n \r \t \xHH). Returns false on a bad quote or escape.
bool words_of(const std::string& line, std::vector<std::string>& out, std::vector<bool>& quoted) {
    out.clear();
    quoted.clear();
    size_t i = 0;
    while (i < line.size()) {
        if (std::isspace((unsigned char)line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '"') {
            std::string w;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    w += c;
                    continue;
                }
                if (i >= line.size()) return false;
                char e = line[i++];
                switch (e) {
                case '"':
                    w += '"';
                    break;
                case '\\':
                    w += '\\';
                    break;
                case 'n':
                    w += '\n';
                    break;
                case 'r':
                    w += '\r';
                    break;
                case 't':
                    w += '\t';
                    break;
                case 'x': {
                    // Exactly two hex digits are taken, so \x414 is the character with code 0x41
                    // followed by a plain 4.
                    if (i + 2 > line.size() || !std::isxdigit((unsigned char)line[i]) ||
                        !std::isxdigit((unsigned char)line[i + 1]))
                        return false;
                    w += (char)std::stoi(line.substr(i, 2), nullptr, 16);
                    i += 2;
                    break;
                }
                default:
                    return false;
                }
            }
            if (!closed) return false;
            out.push_back(w);
            quoted.push_back(true);
            continue;
        }
        size_t j = i;
        while (j < line.size() && !std::isspace((unsigned char)line[j]))
            ++j;
        out.push_back(line.substr(i, j - i));
        quoted.push_back(false);
        i = j;
    }
    return true;
}

// Base 0 lets strtol accept decimal, 0x hex and leading-zero octal: 0x10 is 16 and 010 is 8. The
// whole word must be a number within lo to hi. On failure *v is left untouched.
bool to_int(const std::string& s, long lo, long hi, long* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    long x = std::strtol(s.c_str(), &end, 0);
    if (*end || x < lo || x > hi) return false;
    *v = x;
    return true;
}

// Spaces are dropped before the digits are paired, so "A B" reads as the one byte AB. Bytes are
// appended to out, which lets several hex lines build up one resource. The digits are checked
// before the first byte is added, so a bad text leaves out unchanged.
bool hex_bytes(const std::string& text, std::vector<uint8_t>& out) {
    std::string digits;
    for (char c : text) {
        if (std::isspace((unsigned char)c)) continue;
        if (!std::isxdigit((unsigned char)c)) return false;
        digits += c;
    }
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back((uint8_t)std::stoi(digits.substr(i, 2), nullptr, 16));
    return true;
}

// Writes the number in the machine's own byte order. The readers below copy counts back with
// memcpy in the same way, so the two sides must change together.
void put16(std::vector<uint8_t>& d, int16_t v) {
    uint8_t b[2];
    std::memcpy(b, &v, 2);
    d.insert(d.end(), b, b + 2);
}
void put32(std::vector<uint8_t>& d, int32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    d.insert(d.end(), b, b + 4);
}
// One length byte, then the characters: "Hi" becomes 02 48 69. The length must fit a byte, so text
// beyond 255 characters is cut off here.
void put_pstr(std::vector<uint8_t>& d, const std::string& s) {
    size_t n = std::min<size_t>(s.size(), 255);
    d.push_back((uint8_t)n);
    d.insert(d.end(), s.begin(), s.begin() + (long)n);
}

// Reads a colour that must take up the rest of the line from word number at. That is either one
// #RRGGBB word or three numbers, and extra words make it fail. Multiplying by 257 stretches 8 bits
// over 16 evenly: 0 stays 0, 128 becomes 32896 and 255 becomes 65535.
bool parse_color(const std::vector<std::string>& w, size_t at, RGBColor* c) {
    if (w.size() == at + 1 && w[at].size() == 7 && w[at][0] == '#') {
        std::vector<uint8_t> b;
        if (!hex_bytes(w[at].substr(1), b)) return false;
        *c = RGBColor{(uint16_t)(b[0] * 257), (uint16_t)(b[1] * 257), (uint16_t)(b[2] * 257)};
        return true;
    }
    long r, g2, b;
    if (w.size() != at + 3 || !to_int(w[at], 0, 65535, &r) || !to_int(w[at + 1], 0, 65535, &g2) ||
        !to_int(w[at + 2], 0, 65535, &b))
        return false;
    *c = RGBColor{(uint16_t)r, (uint16_t)g2, (uint16_t)b};
    return true;
}

// ---------------------------------------------------------------------------
// Building each type's data from its text form

// One line of a resource's block, split into words.
struct Line {
    int no;
    std::string text;
    std::vector<std::string> w;
    std::vector<bool> q; // which words were quoted
};

// The block being built, and the parser that reports its faults.
struct Block {
    Parser& p;
    short id;
    std::vector<Line> lines;

    // Moves the parser back to the line at fault before reporting, since by now the parser has
    // read on to the end of the block.
    bool fail(const Line& l, const std::string& why) {
        p.line_no = l.no;
        return p.fail(why);
    }
    bool fail_block(const std::string& why) { return p.fail_block(why); }
};

// Builds a resource's data from its block; false after reporting a fault.
using Builder = bool (*)(Block& b, std::vector<uint8_t>& data);

// Fills a zeroed Cursor from 16 rows of art and one hotspot line, which may stand before, between
// or after the rows. If several hotspots are given, the last one holds. The finished struct is
// stored byte for byte, which is the size GetCursor checks for.
bool build_cursor(Block& b, std::vector<uint8_t>& data) {
    const char* const bad_row = "a cursor row is 16 of . # o x";
    Cursor c{};
    int row = 0;
    bool hot = false;
    for (const Line& l : b.lines) {
        const auto& w = l.w;
        long h, v;
        if (w.size() == 3 && w[0] == "hotspot") {
            if (!to_int(w[1], 0, 15, &h) || !to_int(w[2], 0, 15, &v)) return b.fail(l, "bad hotspot");
            // The text gives the hotspot as horizontal then vertical, but Point takes vertical
            // first, hence the swap.
            c.hotSpot = Point{(int16_t)v, (int16_t)h};
            hot = true;
            continue;
        }
        if (w.size() != 1 || w[0].size() != 16 || row >= 16) return b.fail(l, bad_row);
        for (int x = 0; x < 16; ++x) {
            // The leftmost column is the highest bit: column 0 gives 0x8000 and column 15 gives
            // 0x0001. A row of "#" followed by fifteen dots therefore sets data and mask to
            // 0x8000.
            uint16_t bit = (uint16_t)(0x8000 >> x);
            switch (w[0][(size_t)x]) {
            case '.':
                break;
            case '#':
                c.data[row] |= bit;
                c.mask[row] |= bit;
                break;
            case 'o':
                c.mask[row] |= bit;
                break;
            case 'x':
                c.data[row] |= bit;
                break;
            default:
                return b.fail(l, bad_row);
            }
        }
        ++row;
    }
    if (row != 16) return b.fail_block("a cursor has 16 rows");
    if (!hot) return b.fail_block("a cursor needs its hotspot");
    const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
    data.assign(bytes, bytes + sizeof c);
    return true;
}

// Gathers the legend and the rows first and looks up the pixels afterwards, so color lines may
// come after the rows that use them. A character defined twice takes its last colour. A row is
// limited to one word, so a space within the art has to be quoted.
bool build_picture(Block& b, std::vector<uint8_t>& data) {
    std::map<char, uint32_t> legend;
    std::vector<const Line*> rows;
    for (const Line& l : b.lines) {
        const auto& w = l.w;
        if (!w.empty() && w[0] == "color") {
            RGBColor c;
            if (w.size() < 3 || w[1].size() != 1 || !parse_color(w, 2, &c))
                return b.fail(l, "color needs a character and a colour");
            legend[w[1][0]] = PixelOf(c);
            continue;
        }
        if (w.size() != 1) return b.fail(l, "a picture row is one word");
        if (!rows.empty() && w[0].size() != rows[0]->w[0].size())
            return b.fail(l, "picture rows differ in length");
        // Pointing into b.lines is fine because the block's lines are not changed while a builder
        // runs.
        rows.push_back(&l);
    }
    // The size limit keeps width and height within the 16-bit Rect below and bounds the pixel
    // buffer to 2000 x 2000 x 4 = 16,000,000 bytes.
    if (rows.empty() || rows[0]->w[0].size() > 2000 || rows.size() > 2000)
        return b.fail_block("a picture needs rows");
    int width = (int)rows[0]->w[0].size(), height = (int)rows.size();
    std::vector<uint32_t> px((size_t)width * (size_t)height);
    for (int y = 0; y < height; ++y) {
        const std::string& art = rows[(size_t)y]->w[0];
        for (int x = 0; x < width; ++x) {
            auto it = legend.find(art[(size_t)x]);
            if (it == legend.end())
                return b.fail(*rows[(size_t)y], std::string("no colour for '") + art[(size_t)x] + "'");
            px[(size_t)y * (size_t)width + (size_t)x] = it->second;
        }
    }
    // The PixMap only borrows px: 32-bit pixels, width * 4 bytes to a row, with no padding. px
    // must stay alive until the picture has been made.
    PixMap pm{reinterpret_cast<char*>(px.data()), width * 4,
              Rect{0, 0, (int16_t)height, (int16_t)width}, 32};
    // Rows of at most 2000 pixels always fit the picture's row bytes: only
    // memory can be missing.
    PicHandle pic = PictureFromPixels(&pm, &pm.bounds);
    if (!pic) {
        // Makes open_text report memFullErr instead of mapReadErr, so the caller can tell a
        // shortage of memory from bad text.
        b.p.no_memory = true;
        return b.fail_block("out of memory");
    }
    // Only the bytes are kept. The temporary picture is disposed of here, and GetPicture later
    // gets a new handle made from these bytes.
    data.assign(reinterpret_cast<uint8_t*>(*pic),
                reinterpret_cast<uint8_t*>(*pic) + GetHandleSize(reinterpret_cast<Handle>(pic)));
    KillPicture(pic);
    return true;
}

// Writes an 8-byte header and then 8 bytes a colour: its index, red, green and blue. The header
// ends with the number of colours minus one, so three colours store 2 and take 8 + 3 * 8 = 32
// bytes, the same sum GetCTable checks.
bool build_colors(Block& b, std::vector<uint8_t>& data) {
    std::vector<RGBColor> colors;
    for (const Line& l : b.lines) {
        RGBColor c;
        if (!parse_color(l.w, 0, &c))
            return b.fail(l, "a colour is red green blue (0 to 65535) or #RRGGBB");
        colors.push_back(c);
    }
    if (colors.empty() || colors.size() > 32767) return b.fail_block("a colour table needs colours");
    put32(data, 0);
    put16(data, 0);
    put16(data, (int16_t)(colors.size() - 1));
    for (size_t i = 0; i < colors.size(); ++i) {
        put16(data, (int16_t)i);
        put16(data, (int16_t)colors[i].red);
        put16(data, (int16_t)colors[i].green);
        put16(data, (int16_t)colors[i].blue);
    }
    return true;
}

// The block's strings: one quoted string a line.
bool read_strings(Block& b, std::vector<std::string>& out) {
    for (const Line& l : b.lines) {
        if (l.w.size() != 1 || !l.q[0]) return b.fail(l, "one quoted string per line");
        if (l.w[0].size() > 255) return b.fail(l, "a string has at most 255 characters");
        out.push_back(l.w[0]);
    }
    return true;
}

// Stores a 16-bit count and then the strings packed end to end with no padding, which is why
// IndString has to walk them. A block with no lines gives a count of 0.
bool build_string_list(Block& b, std::vector<uint8_t>& data) {
    std::vector<std::string> strs;
    if (!read_strings(b, strs)) return false;
    put16(data, (int16_t)strs.size());
    for (auto& s : strs)
        put_pstr(data, s);
    return true;
}

bool build_string(Block& b, std::vector<uint8_t>& data) {
    std::vector<std::string> strs;
    if (!read_strings(b, strs)) return false;
    if (strs.size() != 1) return b.fail_block("a string resource holds one string");
    put_pstr(data, strs[0]);
    return true;
}

// The block's patterns, 8 bytes each: one a line.
bool read_patterns(Block& b, std::vector<uint8_t>& out) {
    for (const Line& l : b.lines) {
        std::vector<uint8_t> pat;
        if (!hex_bytes(l.text, pat) || pat.size() != 8) return b.fail(l, "a pattern is 8 hex bytes");
        out.insert(out.end(), pat.begin(), pat.end());
    }
    return true;
}

bool build_pattern_list(Block& b, std::vector<uint8_t>& data) {
    std::vector<uint8_t> all;
    if (!read_patterns(b, all)) return false;
    put16(data, (int16_t)(all.size() / 8));
    data.insert(data.end(), all.begin(), all.end());
    return true;
}

bool build_pattern(Block& b, std::vector<uint8_t>& data) {
    std::vector<uint8_t> all;
    if (!read_patterns(b, all)) return false;
    if (all.size() != 8) return b.fail_block("a pattern resource holds one pattern");
    data = all;
    return true;
}

// Collects the items apart from the header, because the title line may come after them and the
// enable flags are known only once the last item is read. The menu's own id, taken from the
// "resource" line, goes first in the data.
bool build_menu(Block& b, std::vector<uint8_t>& data) {
    const char* const bad_item = "item \"text\" [key C] [mark C] [style N] [disabled]";
    std::string title;
    bool have_title = false;
    std::vector<uint8_t> items;
    // Bit 0 stands for the title and bit n for item n, counting from 1. With an enabled item, a
    // separator and another enabled item, the value grows from 1 to 3, stays at 3, and ends as 3 +
    // 8 = 11.
    int32_t enable = 1; // the title
    int n = 0;
    for (const Line& l : b.lines) {
        const auto& w = l.w;
        if (w.size() == 2 && w[0] == "title" && l.q[1]) {
            title = w[1];
            have_title = true;
            continue;
        }
        if (w.size() == 1 && w[0] == "separator") {
            // A separator is stored as an item with the text "-". It takes up an item number, but
            // its enable bit stays clear.
            put_pstr(items, "-");
            items.insert(items.end(), {0, 0, 0, 0});
            ++n;
            continue;
        }
        // An empty item text is refused because its length byte would be 0, the same byte that
        // ends the item list.
        if (w.size() < 2 || w[0] != "item" || !l.q[1] || w[1].empty()) return b.fail(l, bad_item);
        uint8_t key = 0, mark = 0, style = 0;
        bool enabled = true;
        for (size_t i = 2; i < w.size(); ++i) {
            long v;
            if (w[i] == "disabled") {
                enabled = false;
            } else if ((w[i] == "key" || w[i] == "mark") && i + 1 < w.size() && w[i + 1].size() == 1) {
                (w[i] == "key" ? key : mark) = (uint8_t)w[i + 1][0];
                // Steps over the value as well, so that the C in "key C" is not read as the next
                // option.
                ++i;
            } else if (w[i] == "style" && i + 1 < w.size() && to_int(w[i + 1], 0, 127, &v)) {
                style = (uint8_t)v;
                ++i;
            } else {
                return b.fail(l, bad_item);
            }
        }
        ++n;
        // The flags have room for items 1 to 30 only. From item 31 on, "disabled" is accepted but
        // leaves no trace in the data.
        if (enabled && n < 31) enable |= 1 << n;
        put_pstr(items, w[1]);
        items.insert(items.end(), {0, key, mark, style});
    }
    if (!have_title) return b.fail_block("a menu needs its title");
    put16(data, b.id);
    put32(data, enable);
    put_pstr(data, title);
    data.insert(data.end(), items.begin(), items.end());
    // A zero where the next item's length byte would be marks the end of the items.
    data.push_back(0);
    return true;
}

// The types with a text form of their own (resources.h gives the layout of
// each one's data); every other type is given as hex lines.
struct TypeForm {
    ResType type;
    Builder build;
};
constexpr TypeForm kTypeForms[] = {
    {FourCC("CURS"), build_cursor},       {FourCC("PICT"), build_picture},
    {FourCC("clut"), build_colors},       {FourCC("STR#"), build_string_list},
    {FourCC("STR "), build_string},       {FourCC("PAT#"), build_pattern_list},
    {FourCC("PAT "), build_pattern},      {FourCC("MENU"), build_menu},
};

// Builds the data of one resource from the lines of its block: the bytes of
// its hex lines when it has any (other lines are then not read), else its
// type's text form.
bool build(Parser& p, ResType type, short id, const std::vector<std::pair<int, std::string>>& body,
           std::vector<uint8_t>& data) {
    Block b{p, id, {}};
    bool any_hex = false;
    for (auto& [no, text] : body) {
        Line l{no, text, {}, {}};
        if (!words_of(text, l.w, l.q)) return b.fail(l, "bad quoted text");
        if (!l.w.empty() && l.w[0] == "hex") {
            any_hex = true;
            // Works on the text after the word, not on the split words, and appends, so a resource
            // may spread its bytes over many hex lines.
            if (!hex_bytes(text.substr(text.find("hex") + 3), data)) return b.fail(l, "bad hex bytes");
        }
        b.lines.push_back(std::move(l));
    }
    if (any_hex) return true;
    for (const TypeForm& f : kTypeForms)
        if (f.type == type) return f.build(b, data);
    if (!b.lines.empty())
        return b.fail(b.lines[0], "data of type '" + TypeText(type) + "' must be given as hex lines");
    // A type without a text form may have an empty block; it becomes a resource of zero bytes.
    return true;
}

// Reads one block at a time: header, body up to "end", then build. A resource joins the file only
// after its build succeeds, and the first fault stops the parse. On false, the caller throws the
// half-filled ResFile away.
bool parse(Parser& p, ResFile& f) {
    std::string line;
    while (std::getline(p.in, line)) {
        ++p.line_no;
        std::string t = trim(line);
        if (is_comment(t)) continue;
        std::vector<std::string> w;
        std::vector<bool> q;
        if (!words_of(t, w, q)) return p.fail("bad quoted text");
        if (w.empty()) continue; // other white space only
        // The type must be exactly four characters after unquoting, so a type with a space in it,
        // such as "STR ", has to be quoted. The name is optional but must be quoted when given.
        if (w[0] != "resource" || w.size() < 3 || w.size() > 4 || w[1].size() != 4 ||
            (w.size() == 4 && !q[3]))
            return p.fail("expected: resource TYPE ID [\"name\"]");
        long id;
        if (!to_int(w[2], -32768, 32767, &id)) return p.fail("bad resource id");
        // The first character goes in the top byte, the order TypeText reads back: CURS becomes
        // 0x43555253. The uint8_t casts keep characters above 127 from spreading their sign bit
        // over the rest.
        ResType type = (ResType)(uint8_t)w[1][0] << 24 | (ResType)(uint8_t)w[1][1] << 16 |
                       (ResType)(uint8_t)w[1][2] << 8 | (ResType)(uint8_t)w[1][3];
        int start = p.line_no;
        std::vector<std::pair<int, std::string>> body;
        bool ended = false;
        while (std::getline(p.in, line)) {
            ++p.line_no;
            std::string b = trim(line);
            if (is_comment(b)) continue;
            if (b == "end") {
                ended = true;
                break;
            }
            body.emplace_back(p.line_no, b);
        }
        if (!ended) {
            // By now line_no is at the end of the text, so the fault is moved back to the
            // "resource" line that was never closed. With "end" missing, the blocks that follow
            // are swallowed as body lines until some "end" turns up.
            p.line_no = start;
            return p.fail("resource without end");
        }
        if (find_in(&f, type, (short)id)) {
            p.line_no = start;
            return p.fail("resource " + TypeText(type) + " " + std::to_string(id) + " given twice");
        }
        auto r = std::make_unique<Res>();
        r->type = type;
        r->id = (short)id;
        r->name = w.size() == 4 ? w[3] : "";
        int end_line = p.line_no;
        p.block_line = start;
        if (!build(p, type, (short)id, body, r->data)) return false;
        p.line_no = end_line;
        f.res.push_back(std::move(r));
    }
    return true;
}

// Makes text that words_of turns back into the same bytes. Control characters become \xHH, and
// bytes of 128 and above are written as they are.
std::string quote(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += (char)c;
        } else if (c < 32 || c == 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            o += b;
        } else {
            o += (char)c;
        }
    }
    return o + "\"";
}

// Builds the whole text in memory and hands it to ReplaceFile in one go. On failure dirty stays
// set, so a later update tries again. Text opened from memory has no path and counts as a success
// without writing anything.
bool write_file(ResFile& f) {
    if (f.path.empty()) return true;
    std::string out = "# resource file\n";
    for (auto& r : f.res) {
        out += "resource " + quote(TypeText(r->type)) + " " + std::to_string(r->id);
        if (!r->name.empty()) out += " " + quote(r->name);
        out += "\n";
        // Writes 32 bytes a line: a 68-byte cursor takes three hex lines of 32, 32 and 4 bytes.
        for (size_t i = 0; i < r->data.size(); i += 32) {
            out += "hex";
            for (size_t k = i; k < std::min(r->data.size(), i + 32); ++k) {
                char b[4];
                std::snprintf(b, sizeof b, " %02X", r->data[k]);
                out += b;
            }
            out += "\n";
        }
        out += "end\n";
    }
    if (ReplaceFile(f.path.c_str(), out.data(), out.size()) != 0) {
        g.err = ioErr;
        return false;
    }
    f.dirty = false;
    return true;
}

// Shared by both ways of opening. On a fault it returns -1 and leaves the open files and the
// current file as they were. On success the new file goes to the end of the chain and becomes
// current.
short open_text(const std::string& text, const std::string& name, const std::string& path) {
    Parser p;
    p.in.str(text);
    p.name = name;
    auto f = std::make_unique<ResFile>();
    if (!parse(p, *f)) {
        g.err = p.no_memory ? (OSErr)memFullErr : (OSErr)mapReadErr;
        g.err_text = p.error;
        return -1;
    }
    // The smallest reference number not in use: numbers are reused, so they
    // never run out however many files are opened and closed.
    short ref = 1;
    // With files 1, 2 and 3 open and 2 closed, the next file gets 2, yet it stands after 3 in the
    // chain.
    while (file_of(ref))
        ++ref;
    f->ref = ref;
    f->path = path;
    g.current = f->ref;
    g.files.push_back(std::move(f));
    g.err = noErr;
    g.err_text.clear();
    return g.current;
}

std::string base_name(const std::string& path) {
    size_t s = path.find_last_of('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

} // namespace

// Takes the characters from the top byte down, the reverse of the packing in parse. Spaces are
// kept, so the result always has four characters.
std::string TypeText(ResType t) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[(size_t)i] = (char)(t >> (24 - 8 * i));
    return s;
}

short OpenResFile(const char* path) {
    if (!path) {
        g.err = fnfErr;
        g.err_text = "no file name";
        return -1;
    }
    std::string text;
    if (int e = ReadRegularFile(path, text); e) {
        // A missing file, or a missing directory on the way to it, is fnfErr; other failures are
        // ioErr and have the system's reason added to the text.
        g.err = e == ENOENT || e == ENOTDIR ? fnfErr : ioErr;
        g.err_text = std::string("cannot open ") + path;
        if (g.err != fnfErr) g.err_text += std::string(" (") + FileErrorText(e) + ")";
        return -1;
    }
    return open_text(text, base_name(path), path);
}

short OpenResText(const std::string& text, const char* name) {
    return open_text(text, name ? name : "resources", "");
}

// Refuses to touch an existing path and does not open the file it makes; the caller still has to
// call OpenResFile.
OSErr CreateResFile(const char* path) {
    if (!path) return g.err = fnfErr;
    struct stat st;
    if (::stat(path, &st) == 0) return g.err = dupFNErr;
    std::ofstream o(path, std::ios::binary);
    o << "# resource file\n";
    // Closing before the stream is tested forces the buffered text out, so a write that fails this
    // late still gives ioErr.
    o.close();
    return g.err = o ? (OSErr)noErr : (OSErr)ioErr;
}

void UpdateResFile(short refnum) {
    ResFile* f = file_of(refnum);
    if (!f) {
        g.err = resFNotFound;
        return;
    }
    // Must come before write_file, which sets ioErr when it fails.
    g.err = noErr;
    if (f->dirty) write_file(*f);
}

void CloseResFile(short refnum) {
    int i = index_of(refnum);
    if (i < 0) {
        g.err = resFNotFound;
        return;
    }
    ResFile* f = g.files[(size_t)i].get();
    // Saves first, while the resources still exist. A write error stays in err for the caller to
    // see, but the file is closed either way.
    UpdateResFile(refnum);
    for (auto& r : f->res)
        if (r->h) {
            // Handles given out from this file die here, so callers must not use them after
            // closing. One that was detached earlier is no longer listed and lives on.
            g.handles.erase(r->h);
            DisposeHandle(r->h);
        }
    g.files.erase(g.files.begin() + i);
    // Only closing the current file moves the choice, and then to the most recently opened file
    // still left, or to 0 when none is.
    if (g.current == refnum) g.current = g.files.empty() ? 0 : g.files.back()->ref;
}

void UseResFile(short refnum) {
    if (file_of(refnum)) {
        g.current = refnum;
        g.err = noErr;
    } else {
        g.err = resFNotFound;
    }
}
short CurResFile() {
    return g.current;
}
OSErr ResError() {
    return g.err;
}
const std::string& ResErrorText() {
    return g.err_text;
}

// The first match wins, so a file hides a resource of the same type and id in older files. Files
// opened after the current one are not searched. With no current file the loop is skipped and the
// result is resNotFound.
Handle GetResource(ResType type, short id) {
    for (int i = index_of(g.current); i >= 0; --i) {
        ResFile* f = g.files[(size_t)i].get();
        if (Res* r = find_in(f, type, id)) {
            g.err = noErr;
            return handle_for(f, r);
        }
    }
    g.err = resNotFound;
    return nullptr;
}

Handle Get1Resource(ResType type, short id) {
    ResFile* f = file_of(g.current);
    Res* r = f ? find_in(f, type, id) : nullptr;
    if (!r) {
        g.err = resNotFound;
        return nullptr;
    }
    g.err = noErr;
    return handle_for(f, r);
}

// Names need not be unique: within a file the first match in file order is taken. A null name
// stops the loop at once and gives resNotFound.
Handle GetNamedResource(ResType type, const char* name) {
    for (int i = index_of(g.current); i >= 0 && name; --i) {
        ResFile* f = g.files[(size_t)i].get();
        for (auto& r : f->res)
            if (r->type == type && r->name == name) {
                g.err = noErr;
                return handle_for(f, r.get());
            }
    }
    g.err = resNotFound;
    return nullptr;
}

// Each output may be null if it isn't wanted. For a handle that is not in the table the outputs
// are left untouched.
void GetResInfo(Handle h, short* id, ResType* type, std::string* name) {
    auto it = g.handles.find(h);
    if (it == g.handles.end()) {
        g.err = resNotFound;
        return;
    }
    g.err = noErr;
    if (id) *id = it->second.second->id;
    if (type) *type = it->second.second->type;
    if (name) *name = it->second.second->name;
}

// Disposes the handle but keeps the resource and its stored bytes, so the next GetResource makes a
// new handle from them. Edits not passed to WriteResource are lost with the old handle.
void ReleaseResource(Handle h) {
    auto it = g.handles.find(h);
    if (it == g.handles.end()) {
        g.err = resNotFound;
        return;
    }
    it->second.second->h = nullptr;
    g.handles.erase(it);
    DisposeHandle(h);
    g.err = noErr;
}

// Hands the block over to the caller, who must dispose of it. The resource stays in its file, and
// a later GetResource makes a separate handle. Only the resource bit of the state is cleared; the
// other bits stay.
void DetachResource(Handle h) {
    auto it = g.handles.find(h);
    if (it == g.handles.end()) {
        g.err = resNotFound;
        return;
    }
    it->second.second->h = nullptr;
    g.handles.erase(it);
    HSetState(h, (int8_t)(HGetState(h) & ~kHandleResource));
    g.err = noErr;
}

void AddResource(Handle h, ResType type, short id, const char* name) {
    ResFile* f = file_of(g.current);
    // The handle must be a live one that does not belong to a resource yet. This also ensures that
    // h is not the handle of the resource replaced below, which is about to be disposed.
    if (!f || !IsHandle(h) || g.handles.count(h)) {
        g.err = addResFailed;
        return;
    }
    if (Res* old = find_in(f, type, id)) {
        // Replaces a resource of the same type and id.
        if (old->h) {
            g.handles.erase(old->h);
            DisposeHandle(old->h);
        }
        f->res.erase(
            std::find_if(f->res.begin(), f->res.end(), [&](auto& r) { return r.get() == old; }));
    }
    auto r = std::make_unique<Res>();
    r->type = type;
    r->id = id;
    r->name = name ? name : "";
    // Takes a copy of the bytes as they are now. The handle itself then belongs to the resource,
    // so closing the file disposes of it, and later edits need WriteResource.
    r->data.assign(*h, *h + GetHandleSize(h));
    r->h = h;
    HSetState(h, (int8_t)(HGetState(h) | kHandleResource));
    // The pointer is taken before r is moved into the vector; the resource itself doesn't move, so
    // the entry stays right.
    g.handles[h] = {f, r.get()};
    f->res.push_back(std::move(r));
    f->dirty = true;
    g.err = noErr;
}

// Takes the resource out of its file but leaves the handle alive as a plain one that the caller
// must dispose of. The file and resource pointers are read before the table entry that holds them
// is erased.
void RemoveResource(Handle h) {
    auto it = g.handles.find(h);
    if (it == g.handles.end()) {
        g.err = rmvResFailed;
        return;
    }
    ResFile* f = it->second.first;
    Res* r = it->second.second;
    g.handles.erase(it);
    HSetState(h, (int8_t)(HGetState(h) & ~kHandleResource));
    f->res.erase(std::find_if(f->res.begin(), f->res.end(), [&](auto& x) { return x.get() == r; }));
    f->dirty = true;
    g.err = noErr;
}

// The bytes are copied at this call, not at the next save, so it must come after the edit, and a
// further edit needs a further call.
void ChangedResource(Handle h) {
    WriteResource(h);
}

// Copies the handle's current contents, at their current size, into the resource. The disk is
// reached later, through UpdateResFile or CloseResFile.
void WriteResource(Handle h) {
    auto it = g.handles.find(h);
    if (it == g.handles.end()) {
        g.err = resNotFound;
        return;
    }
    it->second.second->data.assign(*h, *h + GetHandleSize(h));
    it->second.first->dirty = true;
    g.err = noErr;
}

// Gives the lowest free id from 128 up in the current file: with 128, 129 and 131 taken, the
// result is 130. Older files are not looked at, so the id may hide a resource there. Without a
// current file the result is 128.
short Unique1ID(ResType type) {
    ResFile* f = file_of(g.current);
    for (int id = 128; id < 32767; ++id)
        if (!f || !find_in(f, type, (short)id)) return (short)id;
    return 32767;
}

// Covers the same files as GetResource. An id found in two of them counts twice, though
// GetResource can reach only the nearer one.
int CountResources(ResType type) {
    int n = 0;
    for (int i = index_of(g.current); i >= 0; --i)
        for (auto& r : g.files[(size_t)i]->res)
            n += r->type == type;
    return n;
}

// ---------------------------------------------------------------------------
// Typed helpers

CursHandle GetCursor(short id) {
    Handle h = GetResource(FourCC("CURS"), id);
    // Data of this type can also come from hex lines or AddResource and have any length, so the
    // size is checked before the handle is treated as a Cursor. ResError is not changed here;
    // callers must test the handle.
    if (h && GetHandleSize(h) != (Size)sizeof(Cursor)) return nullptr;
    return reinterpret_cast<CursHandle>(h);
}

PicHandle GetPicture(short id) {
    return reinterpret_cast<PicHandle>(GetResource(FourCC("PICT"), id));
}

// Returns a copy that the caller owns and must dispose of; the resource's own handle stays with
// the manager. The 8 header bytes are checked before ctSize is read, and then the full length: a
// ctSize of 2 needs 32 bytes, and -1 is an empty table.
Handle GetCTable(short id) {
    Handle h = GetResource(FourCC("clut"), id);
    if (!h || GetHandleSize(h) < 8) return nullptr;
    auto* t = reinterpret_cast<ColorTable*>(*h);
    if (t->ctSize < -1 || GetHandleSize(h) < 8 + (Size)(t->ctSize + 1) * 8) return nullptr;
    // HandToHand replaces the handle it is given with one to a new block, so it works on a second
    // variable and h still names the resource.
    Handle copy = h;
    if (HandToHand(&copy) != noErr) return nullptr;
    return copy;
}

// Indexes start at 1. For the strings "Hi" and "yes", the walk starts at offset 2, steps over 1 +
// 2 bytes to 5, and returns the 3 bytes from offset 6 for index 2. Each length is checked against
// the end of the data. An empty result means either an empty string or that nothing was found.
std::string IndString(short id, short index) {
    Handle h = GetResource(FourCC("STR#"), id);
    if (!h || index < 1) return {};
    Size n = GetHandleSize(h);
    if (n < 2) return {};
    int16_t count;
    std::memcpy(&count, *h, 2);
    if (index > count) return {};
    Size at = 2;
    for (int i = 1; at < n; ++i) {
        Size len = (uint8_t)(*h)[at];
        if (at + 1 + len > n) return {};
        if (i == index) return std::string(*h + at + 1, (size_t)len);
        at += 1 + len;
    }
    return {};
}

// IndString takes its length from one byte, so the result has at most 255 characters and fits the
// length byte of out. When nothing is found, out becomes a string of length 0.
void GetIndString(Str255 out, short id, short index) {
    std::string s = IndString(id, index);
    out[0] = (unsigned char)s.size();
    std::memcpy(out + 1, s.data(), s.size());
}

// Patterns have a fixed size, so the place is computed directly: index 3 starts at 2 + 2 * 8 = 18
// and needs 26 bytes of data. On false, out is left unchanged.
bool GetIndPattern(Pattern* out, short id, short index) {
    Handle h = GetResource(FourCC("PAT#"), id);
    if (!h || !out || index < 1 || GetHandleSize(h) < 2) return false;
    int16_t count;
    std::memcpy(&count, *h, 2);
    if (index > count || GetHandleSize(h) < 2 + (Size)index * 8) return false;
    std::memcpy(out->pat, *h + 2 + (index - 1) * 8, 8);
    return true;
}

} // namespace tb
