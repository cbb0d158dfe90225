/*
 * Loads a 32-bit bitmap resource as a DIB section, premultiplies its colours by alpha once at
 * load, and later blends all of it, or a part, into a device context with per-pixel alpha. A
 * resource that is missing or not 32 bits per pixel leaves no bitmap, and Draw then does nothing.
 */
#include "pictures.h"

#include <cstdint>

namespace courlane {

TPicture::TPicture(int resourceId) {
    bitmap_ =
        static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId),
                                        IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    DIBSECTION dib{};
    // GetObjectW fills a DIBSECTION only for a DIB section, so its size is the check; the colour
    // loop needs 32 bits per pixel and a pointer to them.
    if (!bitmap_ || GetObjectW(bitmap_, sizeof dib, &dib) != sizeof dib ||
        dib.dsBm.bmBitsPixel != 32 || !dib.dsBm.bmBits) {
        if (bitmap_)
            DeleteObject(bitmap_);
        bitmap_ = nullptr;
        return;
    }
    width_ = dib.dsBm.bmWidth;
    height_ = dib.dsBm.bmHeight;
    // Blending wants the colours multiplied by their alpha.
    auto* pixel = static_cast<uint8_t*>(dib.dsBm.bmBits);
    // At 32 bits per pixel a row is exactly width times 4 bytes, so the rows run on without
    // padding. For example, colour 200 with alpha 128 becomes 200 * 128 / 255 = 100.
    for (int i = 0; i < width_ * height_; ++i, pixel += 4) {
        for (int c = 0; c < 3; ++c)
            pixel[c] = static_cast<uint8_t>(pixel[c] * pixel[3] / 255);
    }
}

TPicture::~TPicture() {
    if (bitmap_)
        DeleteObject(bitmap_);
}

void TPicture::Draw(HDC dc, const RECT& target, const RECT& source) const {
    if (!bitmap_)
        return;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap_);
    // AC_SRC_ALPHA makes GdiAlphaBlend use each pixel's alpha, which expects premultiplied
    // colours; constant alpha 255 leaves them unscaled.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    GdiAlphaBlend(dc, target.left, target.top, target.right - target.left,
                  target.bottom - target.top, memory, source.left, source.top,
                  source.right - source.left, source.bottom - source.top, blend);
    SelectObject(memory, old);
    DeleteDC(memory);
}

void TPicture::Draw(HDC dc, const RECT& target) const {
    // The source is the whole picture, stretched to whatever size target has.
    Draw(dc, target, RECT{0, 0, width_, height_});
}

}  // namespace courlane
