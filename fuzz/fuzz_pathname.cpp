// Path names over arbitrary text: conforming in every style and kind must
// fit its buffer, and a relative name accepted inside a folder never climbs
// out of it.
#include "files/files_int.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        kiv::kernel_init();
        kiv::files::InitOptions o;
        o.app_folder = "/tmp";
        o.has_common_files = true;
        o.common_files = "/tmp";
        kiv::files::init(o);
        return true;
    }();
    (void)ready;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    static char dst[KIV_MAX_PATH_CHARS];
    for (long style = 0; style <= 5; ++style) {
        for (long type = 0; type <= 4; ++type) {
            short r = path_nameconform(text.c_str(), dst, style, type);
            if (std::strlen(dst) >= KIV_MAX_PATH_CHARS) std::abort();
            if (r != 0 && dst[0]) std::abort();
        }
    }
    path_getseparator(text.c_str());
    std::vector<std::string_view> comps;
    if (kiv::files::relative_components(text, comps)) {
        for (std::string_view c : comps)
            if (c == ".." || c == "." || c.empty() || kiv::files::has_sep(c)) std::abort();
    }
    std::string out;
    if (kiv::files::child_path(path_getapppath(), text, out) == 0 && out.rfind("/tmp/", 0) != 0)
        std::abort();
    return 0;
}
