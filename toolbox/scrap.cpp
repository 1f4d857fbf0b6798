// The scrap (see scrap.h).
#include "toolbox/scrap.h"

#include <cstring>
#include <map>
#include <new>

namespace tb {

namespace {

struct Scrap {
    std::map<ResType, std::string> blocks;
    // Goes up in ZeroScrap and LoadScrapText but not in PutScrap, so one ZeroScrap followed by
    // three puts counts as a single change.
    int16_t count = 0;
    void (*exporter)(ResType, std::string_view) = nullptr;
};

Scrap& scrap() {
    // Never deleted, so the scrap can still be used while other statics are destroyed at exit.
    static auto* s = new Scrap;
    return *s;
}

} // namespace

OSErr ZeroScrap() {
    scrap().blocks.clear();
    ++scrap().count;
    return 0;
}

OSErr PutScrap(long length, ResType type, const void* source) {
    if (length < 0 || (length > 0 && !source)) return scrapParamErr;
    try {
        std::string& b = scrap().blocks[type];
        b.assign(static_cast<const char*>(source), static_cast<size_t>(length));
        if (scrap().exporter) scrap().exporter(type, b);
    } catch (const std::bad_alloc&) {
        // Drops the whole entry, so after memFullErr the type has no block, even if it held one
        // before the call.
        scrap().blocks.erase(type);
        return memFullErr;
    }
    return 0;
}

long GetScrap(Handle dest, ResType type, int32_t* offset) {
    if (offset) *offset = 0;
    auto it = scrap().blocks.find(type);
    if (it == scrap().blocks.end()) return noTypeErr;
    const std::string& b = it->second;
    if (dest) {
        // The size is set before dest is dereferenced, since resizing may move the block. A failed
        // resize returns its negative error in place of a length.
        SetHandleSize(dest, static_cast<Size>(b.size()));
        if (MemError() != 0) return MemError();
        if (!b.empty()) std::memcpy(*dest, b.data(), b.size());
    }
    return static_cast<long>(b.size());
}

int16_t ScrapCount() {
    return scrap().count;
}

void SetScrapExport(void (*fn)(ResType, std::string_view)) {
    scrap().exporter = fn;
}

void LoadScrapText(std::string_view macroman) {
    scrap().blocks.clear();
    ++scrap().count;
    scrap().blocks[FourCC("TEXT")] = std::string(macroman);
}

} // namespace tb
