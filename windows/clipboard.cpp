// The clipboard bridge: the toolbox scrap's text to and from the system
// clipboard (SDL's text clipboard, UTF-8).
//
// - Export (every PutScrap of "TEXT"): Mac Roman becomes UTF-8 and each
//   carriage return becomes carriage return + line feed. Pictures ("PICT")
//   and other types stay in the program's scrap, the private form.
// - Take-over (the program gets the keyboard back, armed when it loses it
//   and at the frame's opening): when the system clipboard holds other text
//   than the program last put there, the scrap is replaced by it: carriage
//   return + line feed and a lone line feed become a carriage return, UTF-8
//   becomes Mac Roman (characters it lacks, and bytes that are not UTF-8,
//   become "?"). When the text is the program's own, the scrap (with its
//   pictures) stays as it is.
// Main thread.
#include "windows/windows_int.h"

#include "display/display.h"
#include "kernel/kernel.h"
#include "toolbox/scrap.h"

namespace kiv::windows {

namespace {

bool g_armed = true;
std::string g_last_export; // UTF-8, as put on the system clipboard

void export_scrap(tb::ResType type, std::string_view data) {
    if (type != tb::FourCC("TEXT")) return;
    g_last_export = scrap_text_to_utf8(data);
    display::set_clipboard(g_last_export);
}

} // namespace

std::string scrap_text_to_utf8(std::string_view macroman) {
    std::string crlf;
    crlf.reserve(macroman.size() + macroman.size() / 16);
    for (char c : macroman) {
        crlf += c;
        if (c == '\r') crlf += '\n';
    }
    return macroman_to_utf8(crlf);
}

std::string utf8_to_scrap_text(std::string_view utf8) {
    std::string cr;
    cr.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        char c = utf8[i];
        if (c == '\n') {
            if (i > 0 && utf8[i - 1] == '\r') continue; // CR LF: the CR is kept
            cr += '\r';
        } else {
            cr += c;
        }
    }
    return utf8_to_macroman(cr);
}

void clipboard_install() {
    tb::SetScrapExport(export_scrap);
    g_armed = true;
    g_last_export.clear();
}

void clipboard_remove() {
    tb::SetScrapExport(nullptr);
}

void clipboard_arm() {
    g_armed = true;
}

void clipboard_take_over() {
    if (!g_armed) return;
    g_armed = false;
    std::string text = display::clipboard();
    if (text.empty() || text == g_last_export) return;
    tb::LoadScrapText(utf8_to_scrap_text(text));
    g_last_export.clear();
}

} // namespace kiv::windows
