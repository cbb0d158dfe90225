/*
 * Builds the about page from its dialog template and paints its three owner-drawn controls: the
 * product picture and two labels laid over it. Create hands this object to Proc through the
 * creation parameter. WM_INITDIALOG stores it in DWLP_USER, loads the picture and the two bold
 * fonts, and places the controls at rectangles scaled from 96 dots per inch. Each WM_DRAWITEM
 * fills the control, copies in the part of the picture beneath it, and for a label draws its text
 * over that part. ShowVersionInfo sets the label texts, which DrawItem reads back on every paint.
 */
#include "about_page.h"

#include "control_ids.h"
#include "wide_text.h"

namespace courlane {

namespace {

// Where the picture and the labels sit on the page, in pixels at 96 dots per inch.
constexpr RECT kImage1{51, 19, 51 + 264, 19 + 137};
constexpr RECT kLabelInfoVersion{60, 90, 60 + 246, 90 + 24};
constexpr RECT kLabelInfoVersionComplement{56, 111, 56 + 251, 111 + 13};

// Each edge is scaled on its own with MulDiv rounding. At 144 dots per inch, kImage1 {51, 19, 315,
// 156} becomes {77, 29, 473, 234}, still 396 by 205.
RECT ScaledRect(HWND window, const RECT& rect) {
    return {Scaled(window, rect.left), Scaled(window, rect.top), Scaled(window, rect.right),
            Scaled(window, rect.bottom)};
}

void PlaceControl(HWND page, int id, const RECT& rect) {
    const RECT at = ScaledRect(page, rect);
    SetWindowPos(GetDlgItem(page, id), nullptr, at.left, at.top, at.right - at.left,
                 at.bottom - at.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The control's rectangle in its parent's client coordinates, one frame for every control, so that
// the picture and a label can be intersected. MapWindowPoints reads the RECT as two POINTs.
RECT PlacedRect(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

}  // namespace

void TAboutPage::Create(HWND owner) {
    page_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_OngletAbout), owner,
                               Proc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK TAboutPage::Proc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // Stored before anything else so that later messages, WM_DRAWITEM above all, find this
        // object.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        auto* self = reinterpret_cast<TAboutPage*>(lParam);
        self->page_ = dialog;
        self->product_ = std::make_unique<TPicture>(IDB_product);
        self->versionFont_.Reset(MakeBoldFont(dialog, 16));
        self->complementFont_.Reset(MakeBoldFont(dialog, 11));
        PlaceControl(dialog, IDC_Image1, kImage1);
        PlaceControl(dialog, IDC_LabelInfoVersion, kLabelInfoVersion);
        PlaceControl(dialog, IDC_LabelInfoVersionComplement, kLabelInfoVersionComplement);
        return TRUE;
    }
    // Messages that come before WM_INITDIALOG find no pointer here and return FALSE, which leaves
    // them to the default dialog handling.
    auto* self = reinterpret_cast<TAboutPage*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (self && message == WM_DRAWITEM) {
        self->DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    }
    return FALSE;
}

void TAboutPage::DrawItem(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    const RECT area = item.rcItem;
    FillRect(dc, &area, GetSysColorBrush(COLOR_3DFACE));
    // The part of the picture under this control, so that a label reads over the picture.
    const RECT picture = PlacedRect(GetDlgItem(page_, IDC_Image1));
    const RECT self = PlacedRect(item.hwndItem);
    RECT under{};
    if (IntersectRect(&under, &picture, &self)) {
        const int width = picture.right - picture.left, height = picture.bottom - picture.top;
        // These map a point of the placed picture to the bitmap's own pixels. With the picture
        // placed 264 wide and a 528-pixel bitmap, picture.left + 100 maps to 200.
        const auto sx = [&](LONG x) { return MulDiv(x - picture.left, product_->Width(), width); };
        const auto sy = [&](LONG y) { return MulDiv(y - picture.top, product_->Height(), height); };
        // The overlap moved to this control's own dc, whose origin is the control's top-left
        // corner.
        const RECT target{under.left - self.left, under.top - self.top, under.right - self.left,
                          under.bottom - self.top};
        product_->Draw(dc, target,
                       RECT{sx(under.left), sy(under.top), sx(under.right), sy(under.bottom)});
    }
    // The picture control holds only picture; text goes only on the two labels.
    if (item.CtlID == IDC_Image1)
        return;
    const bool version = item.CtlID == IDC_LabelInfoVersion;
    const std::wstring text = Widen(ControlText(item.hwndItem));
    HGDIOBJ old = SelectObject(dc, version ? versionFont_.Get() : complementFont_.Get());
    // Transparent, so that the picture slice painted above shows between the letters.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, version ? RGB(0, 0, 255) : GetSysColor(COLOR_WINDOWTEXT));
    RECT box = area;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    // The old font goes back so that the fonts owned by the TFont members are not left selected in
    // the control's dc.
    SelectObject(dc, old);
}

void TAboutPage::Place(const RECT& area) {
    SetWindowPos(page_, HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_NOACTIVATE);
}

void TAboutPage::ShowVersionInfo(const std::string& versionLabel, const std::string& programDate) {
    SetControlText(GetDlgItem(page_, IDC_LabelInfoVersion), versionLabel);
    SetControlText(GetDlgItem(page_, IDC_LabelInfoVersionComplement), programDate);
}

}  // namespace courlane
