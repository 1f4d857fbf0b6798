// Modal alerts: ouchstring and advise, through a replaceable service.
//
// The default service, used by tests and headless runs, never blocks: it
// posts the alert on the console and answers advise with a configured
// answer. The windowed program installs real dialogs. At interrupt level an
// alert is copied to one pending slot and shown later on the main thread;
// while one is pending, further interrupt-level alerts are dropped.
#include "kernel/kernel_int.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace kiv {
namespace {

short g_default_answer = 2;

struct PostingAlerts final : AlertService {
    void ouch(const char* text) override { post("\xA5 alert: %s", text); }
    short advise(const char* text, bool with_cancel) override {
        static const char* const names[] = {"", "Yes", "No", "Cancel"};
        short a = g_default_answer;
        if (a < 1 || a > 3 || (a == 3 && !with_cancel)) a = 2;
        post("\xA5 advise: %s [%s]: %s", text, with_cancel ? "Yes/No/Cancel" : "Yes/No", names[a]);
        return a;
    }
};

PostingAlerts g_posting;
AlertService* g_service = &g_posting;
bool g_nocancel = false;

char g_pending[256];
std::atomic<bool> g_alert_pending{false};

void show_pending(void*) {
    char text[256];
    std::memcpy(text, g_pending, sizeof text);
    g_alert_pending = false;
    g_service->ouch(text);
}

} // namespace

void set_alert_service(AlertService* s) { g_service = s ? s : &g_posting; }
AlertService& posting_alerts() { return g_posting; }
void set_default_advise_answer(short answer) { g_default_answer = answer; }

} // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void ouchstring(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    format_text(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (at_interrupt_level()) {
        bool expected = false;
        if (!g_alert_pending.compare_exchange_strong(expected, true)) return;
        std::memcpy(g_pending, buf, sizeof buf);
        if (g_hooks.defer_to_main) g_hooks.defer_to_main(show_pending, nullptr);
        else g_alert_pending = false; // nobody to show it later
        return;
    }
    g_service->ouch(buf);
}

KIV_API short advise(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    format_text(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // Only letters, digits, blanks, double quotes and ?!,.;' are shown.
    char clean[256];
    size_t n = 0;
    for (const char* p = buf; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) || c == ' ' || c == '\t' || c == '"' || std::strchr("?!,.;'", c))
            clean[n++] = static_cast<char>(c);
    }
    clean[n] = 0;
    bool with_cancel = !g_nocancel;
    g_nocancel = false;
    return g_service->advise(clean, with_cancel);
}

KIV_API void wind_nocancel(void) { g_nocancel = true; }

} // extern "C"
