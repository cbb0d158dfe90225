/*
 * Creates and serves the program's hidden tray window. The constructor registers the window class
 * once per process, creates the window with this object as its creation parameter, and makes the
 * tray icon only if the window exists. WindowProc finds the object through the window's user data
 * and hands each message to OnMessage. OnMessage turns icon clicks, balloon clicks, passes from
 * other threads, the session's end, a shell restart and a second start's show request into the
 * handlers. Without a window, RequestPass posts to the thread instead, and HandleThreadMessage
 * takes those posts from the loop.
 */
#include "tray_window.h"

namespace courlane {

namespace {

constexpr wchar_t kClassName[] = L"CourlaneTrayWindow";

// An empty handler is skipped, so a caller may leave any member of TTrayHandlers unset.
void Run(const std::function<void()>& handler) {
    if (handler)
        handler();
}

}  // namespace

const wchar_t* TTrayWindow::ClassName() {
    return kClassName;
}

UINT TTrayWindow::ShowRequestMessage() {
    // Registered on the first call and kept after that; the same name yields the same number in
    // every process, which is how a second start and the first agree on it. The number is zero if
    // registration fails, and OnMessage tests for that.
    static const UINT message = RegisterWindowMessageW(L"VdCourlane.ShowWindow");
    return message;
}

TTrayWindow::TTrayWindow(TTrayHandlers handlers, HICON icon, HICON notListeningIcon)
    : handlers_(std::move(handlers)),
      threadId_(GetCurrentThreadId()),
      taskbarCreated_(RegisterWindowMessageW(L"TaskbarCreated")) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // Registers the class only if no earlier instance in the process did. If the class cannot be
    // had, CreateWindowExW returns null and the object goes on without a window or an icon.
    if (!GetClassInfoExW(instance, kClassName, &existing)) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &TTrayWindow::WindowProc;
        windowClass.hInstance = instance;
        windowClass.hIcon = icon;
        windowClass.lpszClassName = kClassName;
        RegisterClassExW(&windowClass);
    }
    // WS_EX_TOOLWINDOW keeps the window off the taskbar, and it has zero size and is never shown.
    // The this pointer reaches WindowProc as lpCreateParams at WM_NCCREATE.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"Courlane", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, instance, this);
    if (window_ != nullptr) {
        icon_ = std::make_unique<TTrayIcon>(window_, IconId, TrayCallbackMessage, icon,
                                            notListeningIcon);
    }
}

TTrayWindow::~TTrayWindow() {
    icon_.reset();  // out of the notification area before the window goes
    if (window_ != nullptr) {
        // With the user data cleared, any message sent during DestroyWindow goes to DefWindowProcW
        // instead of to an object being torn down.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

void TTrayWindow::RequestPass() const {
    // With a window, the pass comes back through OnMessage. Without one, it is a thread message
    // with a null hwnd, which HandleThreadMessage recognises.
    if (window_ != nullptr)
        PostMessageW(window_, UiPassMessage, 0, 0);
    else
        PostThreadMessageW(threadId_, UiPassMessage, 0, 0);
}

bool TTrayWindow::HandleThreadMessage(const MSG& message) const {
    // Only the hwnd-less UiPassMessage is taken here; everything else goes on to normal dispatch.
    if (message.hwnd != nullptr || message.message != UiPassMessage)
        return false;
    Run(handlers_.uiPass);
    return true;
}

void TTrayWindow::TrayIconClick() {
    if (window_ == nullptr)
        return;
    // The handler runs before Track, so the captions and the status line are current when the menu
    // appears.
    Run(handlers_.TrayMenuPopup);  // the menu speaks the current language
    POINT point{};
    GetCursorPos(&point);
    // Track returns once the menu closes; its result goes to RunItem, whose default ignores
    // anything that is not an item.
    RunItem(menu_.Track(window_, point));
}

void TTrayWindow::RunItem(UINT id) {
    switch (id) {
        case menuOption:
            Run(handlers_.menuOptionClick);
            break;
        case menuAbout:
            Run(handlers_.menuAboutClick);
            break;
        case menuSiteAuteur:
            Run(handlers_.menuSiteAuteurClick);
            break;
        case MenuEmailAuteur:
            Run(handlers_.MenuEmailAuteurClick);
            break;
        case menuQuitterCourlane:
            Run(handlers_.Quit);
            break;
        default:
            break;  // none chosen, or the status line
    }
}

LRESULT CALLBACK TTrayWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Before WM_NCCREATE the user data is zero, so the earliest messages fall through to
    // DefWindowProcW.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* created = static_cast<TTrayWindow*>(create->lpCreateParams);
        created->window_ = window;  // CreateWindowExW has not returned it yet
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* self = reinterpret_cast<TTrayWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    return self->OnMessage(message, wParam, lParam);
}

LRESULT TTrayWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = window_;
    switch (message) {
        case TrayCallbackMessage:
            // The icon's event code comes in the low word of lParam.
            switch (LOWORD(lParam)) {
                case WM_LBUTTONUP:
                case WM_RBUTTONUP:
                case WM_CONTEXTMENU:
                    TrayIconClick();
                    break;
                case NIN_BALLOONUSERCLICK:
                    Run(handlers_.noticeClicked);
                    break;
                default:
                    break;
            }
            return 0;
        case UiPassMessage:
            Run(handlers_.uiPass);
            return 0;
        case WM_MEASUREITEM:
            if (menu_.MeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)))
                return TRUE;
            break;
        case WM_DRAWITEM:
            if (menu_.DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)))
                return TRUE;
            break;
        case WM_QUERYENDSESSION:
            return TRUE;  // nothing to ask: the settings are saved on the way out
        case WM_ENDSESSION:
            // The process ends once this returns: end the program here, as Quit would.
            if (wParam != FALSE && !sessionEnded_) {
                sessionEnded_ = true;
                Run(handlers_.endSession);
                // No destructor runs after this, so the icon is taken away here when the
                // session goes on (a restart manager closing this program alone). At a logoff
                // or shutdown the taskbar ends with the session, and asking it would only hold
                // the session up (2 s under wine without a tray).
                if (icon_ && (lParam & ENDSESSION_CLOSEAPP) != 0)
                    icon_->Remove();
            }
            return 0;
        case WM_CLOSE:
            Run(handlers_.Quit);
            return 0;
        default:
            // taskbarCreated_ and the show request message are only known at run time, so they
            // cannot be case labels. The zero test keeps a failed registration from matching
            // message 0.
            if (message == taskbarCreated_ && taskbarCreated_ != 0) {
                if (icon_)
                    icon_->Readd();
                return 0;
            }
            if (message == ShowRequestMessage() && message != 0) {
                // Answering 0 instead of ShowTaken tells the second start that its request was not
                // taken.
                if (!takesShowRequests_)
                    return 0;
                Run(handlers_.showRequested);
                return ShowTaken;
            }
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace courlane
