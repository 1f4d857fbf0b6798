// The settings file: the machine-wide settings (the shared common-files
// folder, the frame's placement), as lines of
// "key value" in $XDG_CONFIG_HOME/kiv/settings.txt (default
// ~/.config/kiv/settings.txt). Keys are single words; the value is the rest
// of the line. Unknown keys are kept when the file is written back.
#include "app/app_int.h"

#include "toolbox/wholefile.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace kiv::app {
namespace {

std::map<std::string, std::string>& values() {
    static std::map<std::string, std::string> v;
    return v;
}

} // namespace

std::string config_folder() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (x && *x == '/') base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
    else base = "/tmp";
    return base + "/kiv";
}

namespace {
bool g_unreadable = false;
bool g_loaded = false;
}

bool config_unreadable() { return g_unreadable; }
bool config_loaded() { return g_loaded; }

void config_load() {
    g_loaded = true;
    values().clear();
    g_unreadable = false;
    std::string path = config_folder() + "/settings.txt";
    std::string text;
    if (int e = tb::ReadRegularFile(path.c_str(), text); e) {
        if (e != ENOENT) {
            error("settings.txt: can't read %s (%s)", path.c_str(), tb::FileErrorText(e));
            g_unreadable = true;
        }
        return;
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3); // a UTF-8 byte-order mark
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t sp = line.find(' ');
        if (line.empty() || line[0] == '#' || sp == std::string::npos || sp == 0) continue;
        values()[line.substr(0, sp)] = line.substr(sp + 1);
    }
}

bool config_get(const std::string& key, std::string& value) {
    auto it = values().find(key);
    if (it == values().end()) return false;
    value = it->second;
    return true;
}

bool config_set(const std::string& key, const std::string& value) {
    values()[key] = value;
    std::string folder = config_folder();
    ::mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    std::string text;
    for (const auto& [k, v] : values())
        text += k + ' ' + v + '\n';
    // Replaced in one step, so an interrupted write never loses the settings.
    std::string path = folder + "/settings.txt";
    return tb::ReplaceFile(path.c_str(), text.data(), text.size()) == 0;
}

} // namespace kiv::app
