// Pop-up menus (a patcher window's context menu): a floating window without
// a title bar just below and right of a frame point, listing the items, and
// a modal loop that takes events until the menu is answered.
//
// The first item is highlighted when the menu opens; the pointer over an
// item or the arrow keys move the highlight. Answers: a press of either
// button on an item, or a release on an item after the pointer moved over
// the items (a press, move and release of the button that opened it),
// chooses it; Return or Enter chooses the highlighted item; Escape,
// Ctrl+period, a press outside the menu or the frame's close box (the quit
// request stays for after) dismiss it. With the frame in memory only and
// nothing queued nobody can answer: the menu is dismissed at once.
//
// Main thread only.
#include "windows/windows_int.h"

#include <algorithm>

namespace kiv::windows {

namespace {

constexpr int kItemHeight = 19;
constexpr int kTextLeft = 12;

void menu_font() {
    tb::TextFont(3);
    tb::TextSize(12);
    tb::TextFace(tb::normal);
}

short text_width(const std::string& s) {
    return tb::TextWidth(s.data(), 0, static_cast<short>(std::min<size_t>(s.size(), 255)));
}

struct Popup final : Owner {
    std::vector<std::string> items;
    int hot = 0;
    int chosen = -1;
    bool answered = false;
    bool armed = false; // the pointer went over the items: a release there chooses
    Window* w = nullptr;

    // The item under a frame point, or -1.
    int item_at(tb::Point global) const {
        tb::Rect c = content_rect(w);
        if (!tb::PtInRect(global, &c)) return -1;
        int i = (global.v - c.top - 2) / kItemHeight;
        return global.v - c.top >= 2 && i < static_cast<int>(items.size()) ? i : -1;
    }

    void set_hot(int i) {
        if (i == hot) return;
        hot = i;
        inval_all(w);
    }

    void finish(int i) {
        chosen = i;
        answered = true;
    }

    void update(Window* win) override {
        tb::Rect v = view_rect(win);
        tb::RGBForeColor(&kWhite);
        tb::PaintRect(&v);
        menu_font();
        tb::FontInfo fi;
        tb::GetFontInfo(&fi);
        int y = v.top + 2;
        for (size_t i = 0; i < items.size(); ++i) {
            bool lit = static_cast<int>(i) == hot;
            if (lit) {
                tb::Rect h = rect(v.left + 1, y, v.right - 1, y + kItemHeight);
                tb::RGBForeColor(&kHilite);
                tb::PaintRect(&h);
            }
            tb::RGBForeColor(lit ? &kWhite : &kBlack);
            draw_at(items[i], v.left + kTextLeft, y + (kItemHeight + fi.ascent - fi.descent) / 2);
            y += kItemHeight;
        }
        tb::RGBForeColor(&kBlack);
    }

    void take(const tb::EventRecord& e) {
        int n = static_cast<int>(items.size());
        switch (e.what) {
        case tb::mouseDown: {
            int i = item_at(e.where);
            if (i < 0) finish(-1);
            else finish(i);
            return;
        }
        case tb::mouseUp: {
            int i = item_at(e.where);
            if (armed && i >= 0) finish(i);
            return;
        }
        case tb::osEvt:
            if ((e.message >> 24) == tb::mouseMovedMessage) {
                int i = item_at(e.where);
                if (i >= 0) {
                    armed = true;
                    set_hot(i);
                }
            }
            return;
        case tb::keyDown:
        case tb::autoKey: {
            auto ch = static_cast<unsigned char>(e.message & tb::charCodeMask);
            if (ch == 13 || ch == 3) finish(hot);
            else if (ch == 27 || ((e.modifiers & tb::cmdKey) && ch == '.')) finish(-1);
            else if (ch == 30) set_hot((hot + n - 1) % n);
            else if (ch == 31) set_hot((hot + 1) % n);
            return;
        }
        case tb::updateEvt:
        case tb::app1Evt:
            dispatch(e);
            return;
        case tb::app3Evt:
            tb::PostEvent(e);
            finish(-1);
            return;
        default:
            return;
        }
    }
};

bool g_open = false;

} // namespace

int popup_menu(tb::Point where, const std::vector<std::string>& items) {
    if (items.empty() || g_open || !frame_is_open() || modal_unanswerable()) return -1;
    Popup menu;
    menu.items = items;
    tb::GrafPtr saved = tb::CurrentPort();
    tb::SetPort(frame_port());
    menu_font();
    int width = 80;
    for (const std::string& s : items)
        width = std::max(width, kTextLeft + text_width(s) + 20);
    tb::SetPort(saved);
    int height = static_cast<int>(items.size()) * kItemHeight + 4;
    // Below and right of the point, moved inside the client area.
    tb::Rect c = client_rect();
    int left = std::clamp<int>(where.h + 1, c.left + 1, std::max<int>(c.left + 1, c.right - width - 1));
    int top = std::clamp<int>(where.v + 1, c.top + 1, std::max<int>(c.top + 1, c.bottom - height - 1));
    tb::Rect at = rect(left, top, left + width, top + height);
    menu.w = create(&menu, at, kFloating | kNoTitle, "");
    if (!menu.w) return -1;
    // Smaller than windows are made (they keep room for a title bar and a
    // minimum size): the menu's content is exactly its items.
    menu.w->content = at;
    record_sync_rect(menu.w);
    show(menu.w);
    g_open = true;
    update_now();
    if (g_hooks.dialog_shown) g_hooks.dialog_shown();
    run_modal([&] { return menu.answered; }, [&](const tb::EventRecord& e) { menu.take(e); },
              [&] { menu.finish(-1); });
    g_open = false;
    dispose(menu.w);
    update_now();
    return menu.chosen;
}

} // namespace kiv::windows
