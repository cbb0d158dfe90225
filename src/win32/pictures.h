// The windows' pictures: 32-bit bitmap resources with alpha, drawn blended on any background.
#pragma once

#include <windows.h>

namespace courlane {

class TPicture {
public:
    explicit TPicture(int resourceId);  // from the program's own resources
    ~TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    bool Loaded() const { return bitmap_ != nullptr; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Draws the picture's part source (in its own pixels) into target.
    void Draw(HDC dc, const RECT& target, const RECT& source) const;
    // Draws the whole picture into target.
    void Draw(HDC dc, const RECT& target) const;

private:
    HBITMAP bitmap_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace courlane
