// What start-up adds beyond the patch documents: the standalone mode (a
// collective named after the program, beside it), the startup folder
// pass, opening documents of every other type (externals, collectives,
// files handed to `opened` objects), and the making of collectives
// (`kivrt --make-collective`). Main thread.
#include "app/app_int.h"

#include "files/collective.h"
#include "files/files.h"
#include "objects/objects.h"
#include "patcher/patcher.h"
#include "toolbox/wholefile.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace kiv::app {

namespace {

constexpr t_fourcc kExternal = KIV_FOURCC('i', 'L', 'a', 'F');
constexpr t_fourcc kUnknownType = KIV_FOURCC('?', '?', '?', '?');
constexpr t_fourcc kBinaryDoc = KIV_FOURCC('k', 'i', 'v', 'b');
constexpr t_fourcc kTextDoc = KIV_FOURCC('T', 'E', 'X', 'T');
constexpr t_fourcc kCollective = KIV_FOURCC('k', 'v', '@', 'c');
constexpr t_fourcc kOldCollective = KIV_FOURCC('k', 'i', 'v', 'c');

std::string g_standalone_file;

std::string base_name(const std::string& s) {
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string without_extension(const std::string& s) {
    size_t dot = s.rfind('.');
    return dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
}

// A starting collective's documents, opened as documents from a folder.
void open_collective_entry(t_path coll, const char* name, t_fourcc type, long argc, const t_atom* argv) {
    if (type == kExternal) {
        load_external_at(coll, name, without_extension(name).c_str());
        return;
    }
    if (type != kBinaryDoc && type != kTextDoc) return;
    t_patcher* p = patcher::load_collective_document(coll, name, type == kBinaryDoc, argc, argv);
    if (!p) return;
    // The patcher holds the collective (`frontcoll`) and comes to the front;
    // a standalone program whose top-level patchers may not be closed
    // gives it no close box.
    t_object* c = files::collective_starting(coll);
    method frontcoll = c ? zgetfn(reinterpret_cast<t_object*>(p), gensym("frontcoll")) : nullptr;
    if (!frontcoll) {
        typedmess(reinterpret_cast<t_object*>(p), sym::front, 0, nullptr);
        return;
    }
    long flag = settings().standalone && settings().cant_close_toplevel ? 1 : 0;
    reinterpret_cast<void* (*)(void*, void*, long)>(frontcoll)(p, c, flag);
}

// Files the registry found for a patch being made into a collective.
bool g_recording = false;
struct Used {
    t_path path;
    std::string name;
    t_fourcc type;
};
std::vector<Used> g_used;

} // namespace

bool decide_standalone() {
    // The program's own name with ".kvf" for its extension: "kivrt" looks
    // for "kivrt.kvf"; a name ending in ".exe" (any case) has it replaced.
    std::string prog = program_file();
    if (prog.empty()) return false;
    std::string coll = prog;
    if (coll.size() > 4 && strcasecmp(coll.c_str() + coll.size() - 4, ".exe") == 0)
        coll.resize(coll.size() - 4);
    coll += ".kvf";
    struct stat st;
    if (::stat(coll.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    g_standalone_file = coll;
    return true;
}

void collectives_init() {
    files::set_collective_document_opener(open_collective_entry);
}

void standalone_start() {
    if (g_standalone_file.empty()) return;
    files::collective_open(g_standalone_file, files::display_name(base_name(g_standalone_file)), true);
}

void startup_folder_pass() {
    t_path folder = 0;
    if (nameinpath("init", &folder) != 0) return;
    void* it = path_openfolder(folder);
    if (!it) return;
    std::vector<std::pair<std::string, t_fourcc>> files_in;
    char name[KIV_MAX_FILENAME_CHARS];
    t_fourcc type = 0;
    while (path_foldernextfile(it, &type, name, 0))
        if (type != KIV_FOURCC('f', 'o', 'l', 'd')) files_in.emplace_back(name, type);
    path_closefolder(it);
    for (auto& [n, t] : files_in) {
        if (t == kBinaryDoc || t == kTextDoc) {
            std::string posix;
            if (files::full_path(folder, n, posix) == 0) {
                t_patcher* p = patcher::load_document(posix);
                if (p) typedmess(reinterpret_cast<t_object*>(p), sym::front, 0, nullptr);
            }
            post("Patcher: %s", n.c_str());
        } else if (t == kExternal || t == kUnknownType) {
            std::string cls = without_extension(n);
            if (load_external_at(folder, n.c_str(), cls.c_str()) == 0)
                post("External: %s", cls.c_str());
            else
                post("Error loading external %s", cls.c_str());
        } else {
            post("Unknown startup file: %s", n.c_str());
        }
    }
}

bool open_other_document(t_path path, const std::string& name, const std::string& posix, t_fourcc type,
                         const char* shown) {
    if (type == kExternal || type == kUnknownType) {
        return load_external_at(path, name.c_str(), without_extension(name).c_str()) == 0;
    }
    if (type == kCollective) {
        path_setdefault(path, 0);
        return files::collective_open(posix, shown, true) != 0;
    }
    if (type == kOldCollective) {
        // The reader takes only the current collective type.
        error("%s: error opening file", shown);
        return false;
    }
    objects::offer_document(name.c_str(), posix.c_str(), type);
    return true;
}

void record_used(t_path path, const char* name, t_fourcc type) {
    if (!g_recording || path > 0) return;
    for (const Used& u : g_used)
        if (u.path == path && u.name == name) return;
    g_used.push_back({path, name, type});
}

int make_collective(const std::string& out, const std::string& document) {
    // The document, loaded with every file the registry finds recorded:
    // its abstractions (and theirs) and its externals.
    g_recording = true;
    g_used.clear();
    t_path doc_path = 0;
    std::string doc_name;
    if (files::parse_full_name(document, doc_path, doc_name) != 0) {
        error("%s: error parsing path", document.c_str());
        return 1;
    }
    std::string posix;
    if (files::full_path(doc_path, doc_name, posix) != 0) {
        error("%s: error opening file", document.c_str());
        return 1;
    }
    patcher::load_document(posix);
    bool loaded = patcher::last_load_outcome() == patcher::LoadOutcome::loaded;
    g_recording = false;
    if (!loaded) return 1;
    std::vector<files::CollectiveItem> items;
    auto add = [&](const std::string& file, const std::string& name, t_fourcc type, uint32_t flags) {
        std::string bytes;
        if (tb::ReadRegularFile(file.c_str(), bytes) != 0) {
            error("%s: can't read", name.c_str());
            return false;
        }
        for (const files::CollectiveItem& i : items)
            if (i.name == name) return true;
        items.push_back({name, type, flags, std::move(bytes)});
        return true;
    };
    const t_fourcc types[2] = {kBinaryDoc, kTextDoc};
    t_fourcc doc_type = files::type_of_file(posix, doc_name, types, 2, true);
    if (!add(posix, doc_name, doc_type ? doc_type : kTextDoc, files::kEntryOpenAtStart)) return 1;
    for (const Used& u : g_used) {
        std::string f;
        if (files::full_path(u.path, u.name, f) != 0 || !add(f, u.name, u.type, 0)) return 1;
    }
    std::string bytes = files::collective_build(items);
    if (bytes.empty() || tb::ReplaceFile(out.c_str(), bytes.data(), bytes.size()) != 0) {
        error("%s: can't write the collective", out.c_str());
        return 1;
    }
    post("%s: collective of %d files", base_name(out).c_str(), static_cast<int>(items.size()));
    for (const files::CollectiveItem& i : items)
        post("  %s (%s)", i.name.c_str(), files::fourcc_text(i.type).c_str());
    return 0;
}

} // namespace kiv::app
