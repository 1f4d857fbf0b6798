// The open, save and folder dialogs: their filter lists, prompts and what
// happens around them. Showing a dialog is the dialog service's job (the
// windowed program draws one; tests script one); without a service every
// dialog is cancelled.
//
// Main thread only.
#include "files/files_int.h"

#include <cstring>

namespace kiv::files {

namespace {

// Borrowed pointer: nothing here deletes it, so the installed service must outlive its use or be
// replaced with null first.
DialogService* g_service = nullptr;
std::string g_open_prompt;
std::string g_save_prompt;

// Having no service gives 1, the code for a cancelled dialog, so callers return quietly instead of
// posting an error.
int run(DialogRequest& req, DialogResult& result) {
    if (!g_service) return 1;
    return g_service->run(req, result);
}

// Splits a chosen full name into folder identifier and name.
bool take(const std::string& chosen, char* name, t_path* path) {
    // Parsing goes into locals, so name and path stay untouched when the choice is refused. The
    // length test leaves room for the terminating zero that the copy below includes: name needs at
    // most KIV_MAX_FILENAME_CHARS bytes.
    t_path p = 0;
    std::string leaf;
    if (parse_full_name(chosen, p, leaf) != 0 || leaf.empty() ||
        leaf.size() >= KIV_MAX_FILENAME_CHARS)
        return false;
    if (path) *path = p;
    if (name) std::memcpy(name, leaf.c_str(), leaf.size() + 1);
    return true;
}

std::string folder_of_default() {
    std::string f;
    folder_path(path_getdefault(), f);
    return f;
}

// The save dialog for types; *type the type to save as: the type of the
// filter in use when that is a type's own, else the first offered type
// registered for the chosen name's extension, else the first offered type.
short save_dialog(char* name, t_path* path, t_fourcc* type, const t_fourcc* types, int count) {
    DialogRequest req;
    req.kind = DialogRequest::save;
    req.prompt = g_save_prompt;
    std::vector<t_fourcc> filter_types;
    req.filters = dialog_filters(types, count, true, &req.selected_filter, &filter_types);
    if (count > 0) {
        // Extensions carry their dot and the request wants none, so ".txt" becomes "txt".
        std::vector<std::string> exts = extensions_of(types[0], false);
        if (!exts.empty()) req.default_extension = exts[0].substr(1);
    }
    // name is read as well as written: on entry it must hold a terminated string, which becomes
    // the suggestion.
    if (name) req.initial_name = name;
    req.initial_folder = folder_of_default();
    DialogResult res;
    int r = run(req, res);
    if (r == 1) return 1;
    if (r != 0 || !take(res.chosen, name, path)) {
        error("Error in save dialog!");
        return 1;
    }
    if (type) {
        // 0 means undecided. Filter 0 ("All Files") also maps to 0, so choosing it, or an unknown
        // filter (-1), falls through to the extension test.
        t_fourcc t = 0;
        if (res.filter >= 0 && static_cast<size_t>(res.filter) < filter_types.size())
            t = filter_types[static_cast<size_t>(res.filter)];
        std::string_view leaf = last_component(res.chosen);
        for (int i = 0; !t && i < count; ++i)
            if (has_extension_of(leaf, &types[i], 1)) t = types[i];
        if (!t) t = count > 0 ? types[0] : type_by_extension(leaf, nullptr);
        *type = t;
    }
    return 0;
}

} // namespace

void set_dialog_service(DialogService* service) {
    g_service = service;
}

// out and kinds grow in step, so an index into one fits the other. With two types that have
// extensions, saving gives All Files, first, second (kinds 0, a, b); opening puts All Documents at
// index 1 and moves the types to 2 and 3.
std::vector<DialogFilter> dialog_filters(const t_fourcc* types, int count, bool save, int* selected,
                                         std::vector<t_fourcc>* filter_types) {
    std::vector<DialogFilter> out;
    std::vector<t_fourcc> kinds;
    out.push_back({"All Files (*.*)", "*.*"});
    kinds.push_back(0);
    if (!types) count = 0;
    if (!save && count > 0) {
        std::string label = "All Documents (*", pattern;
        // Tracks the first extension across all types, not per type, so separators fall only
        // between items: ".txt" and ".pat" give the pattern "*.txt;*.pat".
        bool first = true;
        for (int i = 0; i < count; ++i) {
            for (const std::string& e : extensions_of(types[i], false)) {
                label += (first ? "" : ", ") + e;
                pattern += (first ? "*" : ";*") + e;
                first = false;
            }
        }
        out.push_back({label + ")", pattern});
        kinds.push_back(0);
    }
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> exts = extensions_of(types[i], false);
        // A type without extensions gets no filter, so filter positions can't be computed from
        // positions in types; callers need filter_types for that.
        if (exts.empty()) continue;
        std::string label = fourcc_text(types[i]) + " Files (*", pattern;
        for (size_t k = 0; k < exts.size(); ++k) {
            label += (k ? ", *" : "") + exts[k];
            pattern += (k ? ";*" : "*") + exts[k];
        }
        out.push_back({label + ")", pattern});
        kinds.push_back(types[i]);
    }
    if (filter_types) *filter_types = kinds;
    // Index 1 is All Documents when opening and the first type with an extension when saving. If
    // saving yields no type filter, only All Files remains and 0 is chosen.
    if (selected) *selected = (count > 0 && out.size() > 1) ? 1 : 0;
    return out;
}

} // namespace kiv::files

using namespace kiv::files;

extern "C" {

// The text is copied and stays in force for later open dialogs until set again; null clears it.
KIV_API void open_promptset(const char* text) {
    g_open_prompt = text ? text : "";
}
KIV_API void saveas_promptset(const char* text) {
    g_save_prompt = text ? text : "";
}

KIV_API short open_dialog(char* name, t_path* path, t_fourcc* type, const t_fourcc* types,
                          short count) {
    if (!types) count = 0;
    DialogRequest req;
    req.kind = DialogRequest::open;
    req.prompt = g_open_prompt;
    req.filters = dialog_filters(types, count, false, &req.selected_filter);
    req.initial_folder = folder_of_default();
    DialogResult res;
    int r = run(req, res);
    if (r == 1) return 1;
    if (r != 0 || !take(res.chosen, name, path)) {
        error("Error in file open dialog!");
        return 1;
    }
    // The type comes from the chosen file, not from the filter in use. With types given, the
    // contents may be sniffed; without them only the extension counts.
    if (type) {
        std::string_view leaf = last_component(res.chosen);
        *type = count > 0 ? type_of_file(res.chosen, leaf, types, count, true)
                          : type_by_extension(leaf, nullptr);
    }
    return 0;
}

KIV_API short saveas_dialog(char* name, t_path* path, short* binary) {
    t_fourcc types[2] = {kText, kBinary};
    int count = 1;
    if (binary) {
        count = 2;
        // The first type is both the preselected filter and the fallback, so a nonzero *binary on
        // entry makes binary the default.
        if (*binary) types[0] = kBinary, types[1] = kText;
    }
    t_fourcc type = 0;
    short r = save_dialog(name, path, &type, types, count);
    // Written only after a successful choice: 2 for binary, 0 for text. Cancelling keeps the
    // caller's value.
    if (r == 0 && binary) *binary = type == kBinary ? 2 : 0;
    return r;
}

KIV_API short saveasdialog_extended(char* name, t_path* path, t_fourcc* type, const t_fourcc* types,
                                    short count) {
    // Null types force the count to 0, which keeps save_dialog from reading types[0].
    return save_dialog(name, path, type, types, types ? count : 0);
}

KIV_API t_path getfolder(short* result) {
    DialogRequest req;
    req.kind = DialogRequest::folder;
    req.initial_folder = folder_of_default();
    DialogResult res;
    int r = run(req, res);
    // 0 stands for no folder, whether the dialog gave none or the chosen name isn't one. Both end
    // in -1 with *result 1, and only a failed dialog posts the error here.
    t_path p = r == 0 ? path_of_folder(res.chosen) : 0;
    if (!p) {
        if (r != 0 && r != 1) error("Error in file open dialog!");
        if (result) *result = 1;
        return -1;
    }
    if (result) *result = 0;
    return p;
}

} // extern "C"
