// onglet1: the options page, its scroll box and the groups in it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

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

    // Captions, hints and grid headers in the language of text.
    void ApplyTexts(const TTextFn& text);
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

private:
    HWND Control(int id) const { return GetDlgItem(contents_, id); }
    static INT_PTR CALLBACK ContentsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void DrawItem(const DRAWITEMSTRUCT& item);
    void AddTip(int id);

    HWND page_ = nullptr;
    HWND scrollBox_ = nullptr;
    HWND contents_ = nullptr;
    HWND tips_ = nullptr;
    SIZE pageMargin_{};        // what the page shows beside the scroll box
    bool lastFrench_ = false;  // the language the buttons showed last
    TRasGrid grid_;
    TFont bold_;
    TEvents events_;
    std::unique_ptr<TPicture> fixedServer_, providers_, relay_;
};

}  // namespace courlane
