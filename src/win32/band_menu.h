// The tray's popup menu: owner-drawn items with a painted band along the menu's left edge.
#pragma once

#include <windows.h>

#include <string>

namespace courlane {

// The menu's item IDs, named after the items.
enum TTrayMenuId : UINT {
    menuStatus = 100,     // the status line: never enabled
    menuOption,           // shows the options page
    menuAbout,            // shows the about page
    menuSiteAuteur,       // opens the product's web page
    MenuEmailAuteur,      // starts a mail to the maker
    menuQuitterCourlane,  // ends the program
};

// TrayMenu: the status line, then the items of the tray menu between separators. Every item,
// separators too, is drawn by the menu's owner window through MeasureItem and DrawItem, each
// painting its own slice of one band that runs the menu's whole height.
class TBandMenu {
public:
    static constexpr int BandWidth = 20;      // the band, edge lines included
    static constexpr int GradientSteps = 32;  // colour steps from top to bottom

    TBandMenu();
    ~TBandMenu();
    TBandMenu(const TBandMenu&) = delete;
    TBandMenu& operator=(const TBandMenu&) = delete;

    HMENU Handle() const { return menu_; }

    // Sets the caption of the item id (TrayMenuPopup sets them all at each opening).
    void SetCaption(UINT id, const std::string& caption);
    // Sets the status line (the route in force, or why the relay is not listening), one line
    // that the core has cut to the menu's width.
    void SetStatusLine(const std::string& text);
    // The caption of the item id as the menu holds it.
    std::wstring Caption(UINT id) const;

    // Answers WM_MEASUREITEM and WM_DRAWITEM for the menu's items; false for another control's.
    bool MeasureItem(MEASUREITEMSTRUCT& item) const;
    bool DrawItem(const DRAWITEMSTRUCT& item) const;

    // Opens the menu at point for owner and gives the chosen item's ID, 0 when none was.
    UINT Track(HWND owner, POINT point) const;

private:
    // The height of the item at index, separators included, and the sum of those above it.
    int ItemHeight(int index) const;
    int ItemTop(int index) const;
    int MenuHeight() const;
    // Paints the slice of the band (TrayMenuDrawMargin) that lies in the item at index,
    // whose rectangle on dc is rect.
    void DrawMargin(HDC dc, const RECT& rect, int index) const;

    HMENU menu_;      // the popup menu
    HFONT font_;      // the menu font of the system
    int textHeight_;  // one line of that font
};

}  // namespace courlane
