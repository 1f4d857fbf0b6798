// Resource files: arbitrary text parsed as a resource file. Opening either
// fails with a line-numbered reason or gives a file whose resources can all
// be fetched and released.
#include "toolbox/toolbox.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    short ref = tb::OpenResText(text, "fuzz.rsr");
    if (ref < 0) {
        if (tb::ResErrorText().rfind("fuzz.rsr line ", 0) != 0) std::abort();
        return 0;
    }
    for (const char* t : {"CURS", "PICT", "clut", "STR#", "STR ", "PAT#", "MENU"}) {
        tb::ResType type = (tb::ResType)(uint8_t)t[0] << 24 | (tb::ResType)(uint8_t)t[1] << 16 |
                           (tb::ResType)(uint8_t)t[2] << 8 | (tb::ResType)(uint8_t)t[3];
        for (short id = -2; id < 3; ++id)
            if (tb::Handle h = tb::GetResource(type, id)) tb::ReleaseResource(h);
        tb::IndString(1, 1);
        tb::Pattern p;
        tb::GetIndPattern(&p, 1, 1);
    }
    tb::CloseResFile(ref);
    return 0;
}
