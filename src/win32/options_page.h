// onglet1: the options page, its scroll box and the groups in it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "dialog_util.h"
#include "pictures.h"
#include "ras_grid.h"
#include "view_data.h"

namespace courlane {

class TOptionsPage {
public:
    // What the user's clicks on the page ask for.
    struct TEvents {
        std::function<void()> modeClicked;     // AutomaticTunnellingMode changed
        std::function<void()> languagePicked;  // the other language's button was picked
    };
    // Creates the page as a child of owner (the main window), hidden.
    void Create(HWND owner, TEvents events);
    HWND Handle() const { return page_; }
    // The contents of the scroll box, parent of every control of the page.
    HWND Contents() const { return contents_; }
    // Places the page over area and fits the scroll box to it.
    void Place(const RECT& area);

    // Sets the hint (tooltip) of control, one of the page's.
    void SetHint(HWND control, const std::string& text);
    void SetFields(const TOptionsFields& fields);
    TOptionsFields Fields() const;
    // Enables the fixed server's group and the provider table, or greys both out.
    void EnableManualGroups(bool enabled);
    bool AutoStart() const;
    void SetAutoStart(bool on);
    bool French() const;
    // Selects the language's button (and deselects the other) without running any handler.
    void SetFrench(bool french);
    TRasGrid& Grid() { return grid_; }
    void ScrollToTop();
    // Scrolls the box so that control, when it is one of the page's, shows whole.
    void ScrollIntoView(HWND control);
    // How much taller the scroll box must grow to show all of its groups (0 when it does).
    int HiddenHeight() const;
    // A wheel turned with the pointer over the page scrolls the page, wherever the focus is:
    // over the connections table, the table first while it can scroll that way. True when
    // the page took the message.
    bool TakeWheel(const MSG& message);

private:
    HWND Control(int id) const { return GetDlgItem(contents_, id); }
    static INT_PTR CALLBACK ContentsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void DrawItem(const DRAWITEMSTRUCT& item);

    HWND page_ = nullptr;
    HWND scrollBox_ = nullptr;
    HWND contents_ = nullptr;
    HWND tips_ = nullptr;
    std::set<HWND> hinted_;    // the controls the tooltips know
    SIZE pageMargin_{};        // what the page shows beside the scroll box
    bool lastFrench_ = false;  // the language the buttons showed last
    TRasGrid grid_;
    TFont bold_;
    TEvents events_;
    std::unique_ptr<TPicture> fixedServer_, providers_, relay_;
};

}  // namespace courlane
