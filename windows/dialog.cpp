// The drawn alert and question boxes: the kernel's alert service while the
// frame is open (ouchstring: "Kiv Error" with OK; advise: "Kiv" with Yes,
// No and Cancel, or Yes and No after wind_nocancel).
//
// The box is a floating window centred in the client area, drawn like any
// window; a modal loop takes events until it is answered: a click on a
// button; Return or Enter for the default button (Yes, OK); Escape or
// Ctrl+period or Ctrl+C for Cancel (No when there is none); Ctrl+D for No
// (the close question's "don't save"); Ctrl+S for Yes (save). Clicks
// elsewhere and keys meant for other windows are swallowed; other windows
// keep being drawn.
//
// Answering by script: tests post the answering events to the program's
// queue before the question is asked. With the frame in memory only (tests
// and benchmarks, no display) and nothing queued, nobody can answer: the
// box takes the configured answer of the kernel's default service
// (set_default_advise_answer) and posts the same line that service posts.
//
// Main thread only. A question asked while one is open gets the default
// service's answer.
#include "windows/windows_int.h"

#include "display/display.h"
#include "kernel/kernel.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace kiv::windows {

namespace {

constexpr int kWidth = 360;
constexpr int kButtonW = 70;
constexpr int kButtonH = 20;



std::vector<std::string> wrap_words(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    auto tw = [](const std::string& s) {
        return tb::TextWidth(s.data(), 0, static_cast<short>(std::min<size_t>(s.size(), 255)));
    };
    while (i <= text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        std::string word = text.substr(i, j - i);
        std::string cand = line.empty() ? word : line + " " + word;
        if (!line.empty() && tw(cand) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = cand;
        }
        i = j + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

struct Box final : Owner {
    std::string text;
    std::vector<std::string> labels; // right to left; [0] the default
    std::vector<short> answers;      // per label
    short answer = 0;
    int pressed = -1;
    Window* w = nullptr;

    tb::Rect button(int i) const {
        tb::Rect v = view_rect(w);
        int right = v.right - 12 - i * (kButtonW + 10);
        return tb::Rect{s16(v.bottom - 12 - kButtonH), s16(right - kButtonW), s16(v.bottom - 12), s16(right)};
    }

    void update(Window*) override {
        tb::Rect v = view_rect(w);
        tb::RGBForeColor(&kFace);
        tb::PaintRect(&v);
        tb::RGBForeColor(&kBlack);
        tb::TextFont(3);
        tb::TextSize(12);
        tb::TextFace(tb::normal);
        tb::FontInfo fi;
        tb::GetFontInfo(&fi);
        int lh = fi.ascent + fi.descent + fi.leading;
        int y = v.top + 16 + fi.ascent;
        for (const std::string& l : wrap_words(text, v.right - v.left - 32)) {
            tb::MoveTo(s16(v.left + 16), s16(y));
            tb::DrawText(l.data(), 0, static_cast<short>(std::min<size_t>(l.size(), 255)));
            y += lh;
        }
        for (size_t i = 0; i < labels.size(); ++i) {
            tb::Rect b = button(static_cast<int>(i));
            bool down = pressed == static_cast<int>(i);
            tb::RGBForeColor(down ? &kBlack : &kWhite);
            tb::PaintRect(&b);
            tb::RGBForeColor(&kBlack);
            tb::FrameRect(&b);
            if (i == 0) {
                // The default button's thicker frame.
                tb::Rect o = b;
                tb::InsetRect(&o, -2, -2);
                tb::PenSize(2, 2);
                tb::FrameRect(&o);
                tb::PenNormal();
            }
            const std::string& t = labels[i];
            int width = tb::TextWidth(t.data(), 0, static_cast<short>(t.size()));
            tb::RGBForeColor(down ? &kWhite : &kBlack);
            tb::MoveTo(s16((b.left + b.right - width) / 2), s16(b.top + 15));
            tb::DrawText(t.data(), 0, static_cast<short>(t.size()));
            tb::RGBForeColor(&kBlack);
        }
    }

    int button_at(tb::Point local) const {
        for (size_t i = 0; i < labels.size(); ++i) {
            tb::Rect b = button(static_cast<int>(i));
            if (tb::PtInRect(local, &b)) return static_cast<int>(i);
        }
        return -1;
    }

    short by_label(const char* l) const {
        for (size_t i = 0; i < labels.size(); ++i)
            if (labels[i] == l) return answers[i];
        return 0;
    }

    // An event while the box is up: true once answered.
    bool take(const tb::EventRecord& e) {
        if (secondary_button(e)) return false;
        tb::Rect c = content_rect(w);
        tb::Point local{static_cast<int16_t>(e.where.v - c.top), static_cast<int16_t>(e.where.h - c.left)};
        switch (e.what) {
        case tb::mouseDown:
            pressed = button_at(local);
            if (pressed >= 0) inval_all(w);
            return false;
        case tb::mouseUp: {
            int was = pressed;
            pressed = -1;
            if (was >= 0) inval_all(w);
            if (was >= 0 && button_at(local) == was) answer = answers[static_cast<size_t>(was)];
            return answer != 0;
        }
        case tb::keyDown: {
            auto ch = static_cast<unsigned char>(e.message & tb::charCodeMask);
            bool cmd = e.modifiers & tb::cmdKey;
            short cancel = by_label("Cancel") ? by_label("Cancel") : by_label("No");
            if (ch == 13 || ch == 3) answer = answers[0];
            else if (ch == 27 || (cmd && (ch == '.' || ch == 'c' || ch == 'C'))) answer = cancel ? cancel : answers[0];
            else if (cmd && (ch == 'd' || ch == 'D')) answer = by_label("No");
            else if (cmd && (ch == 's' || ch == 'S')) answer = by_label("Yes");
            return answer != 0;
        }
        case tb::updateEvt:
        case tb::app1Evt:
            dispatch(e);
            return false;
        case tb::app3Evt:
            // The frame's close box: the question is cancelled (No without
            // Cancel), the quit request stays for after.
            answer = by_label("Cancel") ? by_label("Cancel") : by_label("No") ? by_label("No") : answers[0];
            tb::PostEvent(e);
            return true;
        default:
            return false;
        }
    }
};

bool g_open = false;

// fallback: the answer when nobody can give one (the frame is in memory
// only and nothing is left queued).
template <class F>
short run_box(const char* title, const char* text, std::vector<std::string> labels,
              std::vector<short> answers, F fallback) {
    Box box;
    box.text = text ? text : "";
    box.labels = std::move(labels);
    box.answers = std::move(answers);
    tb::Rect c = client_rect();
    // Height from the wrapped text.
    tb::GrafPtr saved = tb::CurrentPort();
    tb::SetPort(frame_port());
    tb::TextFont(3);
    tb::TextSize(12);
    tb::FontInfo fi;
    tb::GetFontInfo(&fi);
    int lines = static_cast<int>(wrap_words(box.text, kWidth - 32).size());
    tb::SetPort(saved);
    int height = 16 + std::max(1, lines) * (fi.ascent + fi.descent + fi.leading) + 16 + kButtonH + 12;
    int left = (c.left + c.right - kWidth) / 2;
    int top = (c.top + c.bottom - height) / 3 + kTitleHeight;
    box.w = create(&box, tb::Rect{s16(top), s16(left), s16(top + height), s16(left + kWidth)},
                   kFloating, title);
    if (!box.w) return 0;
    show(box.w);
    g_open = true;
    update_now();
    if (g_hooks.dialog_shown) g_hooks.dialog_shown();
    run_modal([&] { return box.answer != 0; }, [&](const tb::EventRecord& e) { box.take(e); },
              [&] { box.answer = fallback(); });
    g_open = false;
    dispose(box.w);
    update_now();
    return box.answer;
}


struct DrawnAlerts final : AlertService {
    void ouch(const char* text) override {
        if (g_open || modal_unanswerable()) {
            posting_alerts().ouch(text);
            return;
        }
        run_box("Kiv Error", text, {"OK"}, {1}, [&] {
            posting_alerts().ouch(text);
            return short{1};
        });
    }
    short advise(const char* text, bool with_cancel) override {
        if (g_open || modal_unanswerable()) return posting_alerts().advise(text, with_cancel);
        auto fallback = [&] { return posting_alerts().advise(text, with_cancel); };
        if (with_cancel) return run_box("Kiv", text, {"Yes", "No", "Cancel"}, {1, 2, 3}, fallback);
        return run_box("Kiv", text, {"Yes", "No"}, {1, 2}, fallback);
    }
};

DrawnAlerts g_drawn;

} // namespace

void run_modal(const std::function<bool()>& answered, const std::function<void(const tb::EventRecord&)>& take,
               const std::function<void()>& give_up) {
    while (!answered()) {
        display::pump();
        tb::EventRecord e;
        bool any = false;
        // Each event is drawn before the next is taken, as a user would
        // see it.
        while (!answered() && tb::GetNextEvent(tb::everyEvent, &e)) {
            any = true;
            take(e);
            if (!answered()) update_now();
        }
        update_now();
        if (answered()) break;
        if (!any && !display::is_open()) {
            give_up();
            break;
        }
        if (!any) platform::sleep_until_ms(platform::monotonic_ms() + 10);
    }
}

bool modal_unanswerable() {
    return !display::is_open() && tb::EventCount() == 0;
}

void dialogs_install() {
    set_alert_service(&g_drawn);
}

void dialogs_remove() {
    set_alert_service(nullptr);
}

} // namespace kiv::windows
