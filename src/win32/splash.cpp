/*
 * Shows a topmost, non-activating popup that paints the product picture over the 3D face colour.
 * The constructor registers the window class once and creates the window hidden, centred in the
 * work area. Proc finds its object through the window's user data, which is stored when
 * WM_NCCREATE arrives. ShowSplash makes the window visible and pumps the pending messages once, so
 * it is painted before start-up continues. Destroying the object removes the window.
 */
#include "splash.h"

#include "control_ids.h"
#include "dialog_util.h"

namespace courlane {

namespace {

constexpr wchar_t kSplashClass[] = L"CourlaneSplash";

}  // namespace

TSplashForm::TSplashForm() : SplashPicture(IDB_product) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    // The class is registered only when it is not known yet, so a later splash reuses it.
    if (!GetClassInfoExW(instance, kSplashClass, &kind)) {
        kind = WNDCLASSEXW{};
        kind.cbSize = sizeof kind;
        kind.lpfnWndProc = Proc;
        kind.hInstance = instance;
        kind.hCursor = LoadCursorW(nullptr, IDC_APPSTARTING);
        kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_3DFACE + 1);
        kind.lpszClassName = kSplashClass;
        RegisterClassExW(&kind);
    }
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int width = Scaled(nullptr, 264), height = Scaled(nullptr, 137);
    // Centring uses the work area, so the taskbar is left out. For example, with a width of 264 in
    // a work area from 0 to 1920, the left edge lands at 828.
    window_ =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kSplashClass, L"Courlane", WS_POPUP,
                        (work.left + work.right - width) / 2, (work.top + work.bottom - height) / 2,
                        width, height, nullptr, nullptr, instance, this);
}

TSplashForm::~TSplashForm() {
    if (window_)
        DestroyWindow(window_);
}

LRESULT CALLBACK TSplashForm::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The this pointer given as the creation parameter is stored before later messages look it up.
    // Messages that arrive before it see a null pointer and go to DefWindowProcW.
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(
            window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<TSplashForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_PAINT && self) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client{};
        GetClientRect(window, &client);
        FillRect(dc, &client, GetSysColorBrush(COLOR_3DFACE));
        // The picture is stretched over the client area; when it failed to load, only the face
        // colour shows.
        self->SplashPicture.Draw(dc, client);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

std::unique_ptr<TSplashForm> ShowSplash() {
    auto splash = std::make_unique<TSplashForm>();
    if (HWND window = splash->Handle()) {
        ShowWindow(window, SW_SHOWNOACTIVATE);
        UpdateWindow(window);
        // The messages that are waiting, once, so that the window is on screen.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Taking WM_QUIT off the queue would lose it, so it is posted again for the main
                // message loop to end on.
                PostQuitMessage(static_cast<int>(message.wParam));  // for the loop to see
                break;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return splash;
}

void CloseSplash(std::unique_ptr<TSplashForm>& splash) {
    splash.reset();  // destroying a window reports nothing, and throws nothing
}

}  // namespace courlane
