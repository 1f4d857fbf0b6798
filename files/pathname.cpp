// Textual path names and their mapping onto POSIX paths.
//
// On input "/", ":" and "\" are all separators. Four forms are recognised:
//   ./a/b  .\a\b  :a:b      relative to the program's folder
//   /a/b   \a\b   ^a/b      relative to the root ("/"); on this system the
//                           root-relative form is the absolute form
//   R58:/a/b (r58 too)      relative to the shared common-files folder
//   vol:/a/b, vol/a/b       a volume name: the folder "/vol", so that every
//                           POSIX path "/vol/a/b" has a volume form too
// The system drive has no name here (its prefix is empty). Volume names
// "." and ".." are refused: a climb has no base to climb from. A bare name
// (no separator) keeps its text when only the separators are converted.
//
// Names that must stay inside a folder (relative names given with a folder,
// names of new files in a folder) are checked component by component:
// no component may be empty of meaning ("." or "..") or hold a separator.
#include "files/files_int.h"

#include <cstring>

namespace kiv::files {

namespace {

enum class Form { app, root, volume, shared };

struct Parsed {
    Form form = Form::volume;
    std::string_view volume;
    std::string_view rest;
};

bool parse_form(std::string_view s, Parsed& p) {
    if (s.empty()) return false;
    if (s[0] == ':') {
        p.form = Form::app;
        p.rest = s.substr(1);
    } else if (s.size() >= 2 && s[0] == '.' && (s[1] == '/' || s[1] == '\\')) {
        p.form = Form::app;
        p.rest = s.substr(2);
    } else if (s[0] == '/' || s[0] == '\\' || s[0] == '^') {
        p.form = Form::root;
        size_t n = (s.size() > 1 && is_sep(s[1])) ? 2 : 1;
        p.rest = s.substr(n);
    } else {
        size_t i = 0;
        while (i < s.size() && !is_sep(s[i]))
            ++i;
        p.volume = s.substr(0, i);
        for (int k = 0; k < 2 && i < s.size() && is_sep(s[i]); ++k)
            ++i;
        p.rest = s.substr(i);
        bool shared = p.volume.size() == 3 && (p.volume[0] == 'R' || p.volume[0] == 'r') &&
                      p.volume.substr(1) == "58";
        p.form = shared ? Form::shared : Form::volume;
        if (p.volume == "." || p.volume == "..") return false;
    }
    return true;
}

char sep_of(long style) {
    if (style == 1 || style == 4) return '\\';
    if (style == 2) return ':';
    return '/';
}

void append_converted(std::string& out, std::string_view rest, char sep) {
    for (char c : rest)
        out += is_sep(c) ? sep : c;
}

// The POSIX absolute path of a parsed name; "" when it has none.
std::string posix_of(const Parsed& p) {
    const State& s = st();
    std::string out;
    switch (p.form) {
    case Form::app:
        if (s.app_folder.empty()) return {};
        out = s.app_folder;
        break;
    case Form::root:
        out = "/";
        break;
    case Form::volume:
        out = "/" + std::string(p.volume);
        break;
    case Form::shared:
        if (s.shared_folder.empty()) return {};
        out = s.shared_folder;
        break;
    }
    if (!p.rest.empty()) {
        if (out.back() != '/') out += '/';
        append_converted(out, p.rest, '/');
    }
    return out;
}

// The remainder of abs below folder ("" for the folder itself), compared
// component-wise so that "/a/bc" is not inside "/a/b". False when outside.
bool below(const std::string& abs, const std::string& folder, std::string& rest) {
    if (folder.empty()) return false;
    if (folder == "/") {
        rest = abs.substr(1);
        return abs[0] == '/';
    }
    if (abs.compare(0, folder.size(), folder) != 0) return false;
    if (abs.size() == folder.size()) {
        rest.clear();
        return true;
    }
    if (abs[folder.size()] != '/') return false;
    rest = abs.substr(folder.size() + 1);
    return true;
}

// The absolute name in a style: POSIX "/a/b", "\a\b", or the volume form
// "a:b" for the colon style (a leading ":" would read as program-relative).
std::string absolute_in_style(const std::string& abs, long style) {
    char sep = sep_of(style);
    if (abs == "/") return sep == '\\' ? "\\" : "/";
    std::string out;
    if (sep == ':') {
        append_converted(out, std::string_view(abs).substr(1), ':');
        // The first separator after the volume stays a single ':'.
        return out;
    }
    append_converted(out, abs, sep);
    return out;
}

int conform(std::string_view src, std::string& out, long style, long type) {
    out.clear();
    if (src.empty()) return type == 0 ? 0 : -1;
    Parsed p;
    if (!parse_form(src, p)) return -1;
    char sep = sep_of(style);
    const State& s = st();
    switch (type) {
    case 0:
    default: {
        if (!has_sep(src)) { // a bare name has no form to change
            out = std::string(src);
            return 0;
        }
        switch (p.form) {
        case Form::app:
            out = sep == '/' ? "./" : sep == '\\' ? ".\\" : ":";
            break;
        case Form::root:
            out = std::string(1, sep);
            break;
        case Form::volume:
        case Form::shared:
            out = std::string(p.volume) + (sep == ':' ? ":" : std::string(":") + sep);
            break;
        }
        append_converted(out, p.rest, sep);
        return 0;
    }
    case 1: {
        std::string abs = posix_of(p);
        if (abs.empty()) return -1;
        out = absolute_in_style(abs, style);
        return 0;
    }
    case 2: {
        if (p.form == Form::shared) return -1;
        if (p.form == Form::app) return conform(src, out, style, 0);
        std::string abs = posix_of(p), rest;
        if (abs.empty() || !below(abs, s.app_folder, rest)) return -1;
        out = sep == '/' ? "./" : sep == '\\' ? ".\\" : ":";
        append_converted(out, rest, sep);
        return 0;
    }
    case 3: {
        std::string abs = posix_of(p), rest;
        if (abs.empty() || !below(abs, "/", rest)) return -1;
        out = std::string(1, sep);
        append_converted(out, rest, sep);
        return 0;
    }
    case 4: {
        if (p.form == Form::app || s.shared_folder.empty()) return -1;
        std::string abs = posix_of(p), rest;
        if (abs.empty() || !below(abs, s.shared_folder, rest)) return -1;
        out = sep == ':' ? "R58:" : std::string("R58:") + sep;
        append_converted(out, rest, sep);
        return 0;
    }
    }
}

// Splits a full POSIX path into its folder (which must exist) and the last
// name ("" when the path is an existing folder). 0 or -1.
int split_existing(std::string abs, std::string& folder, std::string& leaf) {
    while (abs.size() > 1 && abs.back() == '/')
        abs.pop_back(); // a trailing separator
    int kind = sys_kind(abs);
    if (kind == 2) {
        folder = sys_realpath(abs);
        leaf.clear();
        return folder.empty() ? -1 : 0;
    }
    size_t slash = abs.rfind('/');
    if (slash == std::string::npos) return -1;
    std::string name = abs.substr(slash + 1);
    std::string parent = slash == 0 ? "/" : abs.substr(0, slash);
    if (!is_plain_name(name)) return -1;
    folder = sys_realpath(parent);
    if (folder.empty() || sys_kind(folder) != 2) return -1;
    leaf = name;
    return 0;
}

// Resolves (path, name) to a folder and a leaf by the rules of path_tospec.
int resolve(t_path path, std::string_view name, std::string& folder, std::string& leaf) {
    if (path > 0) return -1;
    if (name.find('\0') != std::string_view::npos) return -1;
    if (has_sep(name) && !path_nameisrelative(std::string(name).c_str(), 0)) {
        // A full name: the folder argument is ignored.
        if (!has_sep(name)) return -1;
        std::string abs = absolute_of(name);
        if (abs.empty()) return -1;
        return split_existing(abs, folder, leaf);
    }
    const PathEntry* e = entry_of(path);
    if (!e) return -1;
    if (has_sep(name)) { // relative: inside the folder
        std::vector<std::string_view> comps;
        if (!relative_components(name, comps)) return -1;
        std::string p = e->path;
        for (size_t i = 0; i + 1 < comps.size(); ++i)
            p = sys_join(p, comps[i]);
        folder = sys_realpath(p);
        if (folder.empty() || sys_kind(folder) != 2) return -1;
        leaf = std::string(comps.back());
        return 0;
    }
    if (!name.empty() && !is_plain_name(name)) return -1;
    folder = e->path;
    leaf = std::string(name);
    return 0;
}

bool copy_out(const std::string& s, char* dst, size_t size) {
    if (!dst) return false;
    if (s.size() >= size) {
        dst[0] = 0;
        return false;
    }
    std::memcpy(dst, s.c_str(), s.size() + 1);
    return true;
}

int make_spec(const std::string& folder, const std::string& leaf, t_fsspec* spec) {
    FolderId id;
    if (!sys_folder_id(folder, id) || !path_new_id(folder, id)) return -1;
    if (spec) {
        spec->device = id.dev;
        spec->folder = id.ino;
        std::memset(spec->name, 0, sizeof spec->name);
        std::memcpy(spec->name, leaf.data(), leaf.size());
    }
    return 0;
}

// The folder and leaf of a specification; the folder must still be the one
// the specification was made for.
int spec_parts(const t_fsspec* spec, std::string& folder, std::string& leaf) {
    if (!spec) return -1;
    const State& s = st();
    auto it = s.index.find(FolderId{spec->device, spec->folder});
    if (it == s.index.end()) return -1;
    const PathEntry* e = s.table[-it->second];
    FolderId now;
    if (!sys_folder_id(e->path, now) || !(now == e->id)) return -1;
    leaf.assign(spec->name, strnlen(spec->name, sizeof spec->name));
    if (!leaf.empty() && !is_plain_name(leaf)) return -1;
    folder = e->path;
    return 0;
}

} // namespace

bool has_sep(std::string_view s) {
    for (char c : s)
        if (is_sep(c)) return true;
    return false;
}

std::string_view last_component(std::string_view text) {
    size_t i = text.size();
    while (i > 0 && !is_sep(text[i - 1]))
        --i;
    return text.substr(i);
}

bool is_plain_name(std::string_view n) {
    if (n.empty() || n.size() >= KIV_MAX_FILENAME_CHARS || n == "." || n == "..") return false;
    for (char c : n)
        if (is_sep(c) || c == 0) return false;
    return true;
}

bool relative_components(std::string_view text, std::vector<std::string_view>& out) {
    out.clear();
    size_t i;
    if (!text.empty() && text[0] == ':')
        i = 1;
    else if (text.size() >= 2 && text[0] == '.' && (text[1] == '/' || text[1] == '\\'))
        i = 2;
    else
        return false;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && !is_sep(text[j]))
            ++j;
        if (j > i) {
            std::string_view c = text.substr(i, j - i);
            if (!is_plain_name(c)) return false;
            out.push_back(c);
        }
        i = j + 1;
    }
    return !out.empty();
}

std::string absolute_of(std::string_view text) {
    std::string out;
    if (conform(text, out, 3, 1) != 0) return {};
    return out;
}

int full_path(t_path path, std::string_view name, std::string& out) {
    std::string folder, leaf;
    if (resolve(path, name, folder, leaf) != 0) return -1;
    out = leaf.empty() ? folder : sys_join(folder, leaf);
    return 0;
}

int child_path(t_path path, std::string_view name, std::string& out) {
    if (!is_plain_name(name)) return -1;
    const PathEntry* e = entry_of(path);
    if (!e) return -1;
    out = sys_join(e->path, name);
    return 0;
}

int parse_full_name(std::string_view text, t_path& path, std::string& name) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return -1;
    std::string folder, leaf;
    if (!has_sep(text)) {
        // A volume name alone: that volume's root folder.
        if (!is_plain_name(text)) return -1;
        folder = sys_realpath("/" + std::string(text));
        if (folder.empty() || sys_kind(folder) != 2) return -1;
    } else {
        std::string abs = absolute_of(text);
        if (abs.empty() || split_existing(abs, folder, leaf) != 0) return -1;
    }
    t_path p = path_of_folder(folder);
    if (!p) return -1;
    path = p;
    name = leaf;
    return 0;
}

namespace {
bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || (len == 2 && c < 0xC2) || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}
} // namespace

std::string display_name(std::string_view fs_name) {
    if (!valid_utf8(fs_name)) return std::string(fs_name);
    return utf8_to_macroman(fs_name);
}

} // namespace kiv::files

using namespace kiv::files;

extern "C" {

KIV_API short path_nameisrelative(const char* text, short kind) {
    if (!text) return 0;
    bool colon = text[0] == ':';
    bool dot = text[0] == '.' && (text[1] == '/' || text[1] == '\\');
    if (kind == 1) return colon;
    if (kind == 2) return dot;
    return colon || dot;
}

KIV_API char path_getseparator(const char* text) {
    if (!text) return 0;
    if (const char* colon = std::strchr(text, ':')) {
        for (const char* c = colon + 1; *c; ++c)
            if (*c == '/' || *c == '\\') return *c;
        return ':';
    }
    for (const char* c = text; *c; ++c)
        if (*c == '/' || *c == '\\') return *c;
    return 0;
}

KIV_API short path_nameconform(const char* src, char* dst, long style, long type) {
    if (!dst) return -1;
    dst[0] = 0;
    if (!src) return -1;
    std::string out;
    if (conform(src, out, style, type) != 0) return -1;
    return copy_out(out, dst, KIV_MAX_PATH_CHARS) ? 0 : -1;
}

KIV_API short path_tospec(t_path path, const char* name, t_fsspec* spec) {
    std::string folder, leaf;
    if (resolve(path, name ? name : "", folder, leaf) != 0) return -1;
    return make_spec(folder, leaf, spec);
}

KIV_API short path_topotentialname(t_path path, const char* name, char* text, short check) {
    if (text) text[0] = 0;
    std::string full;
    if (full_path(path, name ? name : "", full) != 0) return -1;
    if (check) {
        bool alias = false;
        if (sys_kind(full, &alias) == 0 && !alias) return -1;
    }
    return copy_out(full, text, KIV_MAX_PATH_CHARS) ? 0 : -1;
}

KIV_API short path_topathname(t_path path, const char* name, char* text) {
    return path_topotentialname(path, name, text, 1);
}

KIV_API short path_frompathname(const char* text, t_path* path, char* name) {
    if (!text) return -1;
    t_path p = 0;
    std::string leaf;
    if (parse_full_name(text, p, leaf) != 0) return -1;
    if (path) *path = p;
    if (name) copy_out(leaf, name, KIV_MAX_FILENAME_CHARS);
    return 0;
}

KIV_API short path_translate(const t_fsspec* spec, char* name, t_path* path) {
    std::string folder, leaf;
    if (spec_parts(spec, folder, leaf) != 0) return -1;
    t_path p = st().index.at(FolderId{spec->device, spec->folder});
    if (path) *path = p;
    if (name) copy_out(leaf, name, KIV_MAX_FILENAME_CHARS);
    return 0;
}

KIV_API short file_getfsspec_from_elaboratedname(const char* text, t_fsspec* spec) {
    t_path p = 0;
    std::string leaf, folder;
    if (!text || parse_full_name(text, p, leaf) != 0 || folder_path(p, folder) != 0) return -1;
    return make_spec(folder, leaf, spec);
}

KIV_API short file_getelaboratedname_from_fsspec(const t_fsspec* spec, char* text) {
    if (text) text[0] = 0;
    std::string folder, leaf;
    if (spec_parts(spec, folder, leaf) != 0) return -1;
    return copy_out(leaf.empty() ? folder : sys_join(folder, leaf), text, KIV_MAX_PATH_CHARS) ? 0
                                                                                              : -1;
}

} // extern "C"
