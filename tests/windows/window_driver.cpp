// Works the controls of a running program's windows by control ID, as a user's clicks
// would, for the tests under wine:
//   window_driver <program.exe> check <id> <0|1>   ticks or clears a check box
//   window_driver <program.exe> click <id>         presses a button (its parent is told)
//   window_driver <program.exe> close              closes the tray's window: Quit
//   window_driver <program.exe> endsession         ends the Windows session as a logoff does,
//                                                  and writes how long the program took (ms)
//   window_driver <program.exe> text <id>          writes the control's text (UTF-8)
// The program is named by the full path of its executable; the control is looked for in
// every window of that process, for up to 30 seconds while the program starts.
// Exit code 0 when done, 1 when no such control showed, 2 on a bad command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search {
    std::wstring exe;
    int id = 0;
    HWND found = nullptr;
};

bool IsProgramWindow(HWND window, const std::wstring& exe) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    wchar_t image[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    const bool same =
        QueryFullProcessImageNameW(process, 0, image, &size) && _wcsicmp(image, exe.c_str()) == 0;
    CloseHandle(process);
    return same;
}

BOOL CALLBACK FindChild(HWND child, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    if (GetDlgCtrlID(child) == search->id) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindInTopLevel(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    if (!IsProgramWindow(window, search->exe))
        return TRUE;
    EnumChildWindows(window, FindChild, param);  // every descendant
    return search->found == nullptr;
}

HWND FindControl(const std::wstring& exe, int id) {
    Search search{exe, id};
    for (int i = 0; i < 300 && !search.found; ++i) {
        EnumWindows(FindInTopLevel, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            Sleep(100);
    }
    return search.found;
}

struct TrayWindowSearch {
    std::wstring exe;
    HWND found = nullptr;
};

BOOL CALLBACK FindTrayWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<TrayWindowSearch*>(param);
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    if (std::wcscmp(name, L"CourlaneTrayWindow") != 0 || !IsProgramWindow(window, search->exe))
        return TRUE;
    search->found = window;
    return FALSE;
}

HWND FindTrayWindowOf(const std::wstring& exe) {
    TrayWindowSearch search{exe};
    for (int i = 0; i < 300 && !search.found; ++i) {
        EnumWindows(FindTrayWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            Sleep(100);
    }
    if (!search.found)
        std::fprintf(stderr, "window_driver: no tray window of %ls\n", exe.c_str());
    return search.found;
}

// Posts WM_CLOSE to the program's tray window, as the system does to end it.
int CloseTrayWindow(const std::wstring& exe) {
    HWND tray = FindTrayWindowOf(exe);
    if (!tray)
        return 1;
    PostMessageW(tray, WM_CLOSE, 0, 0);
    return 0;
}

// Asks the tray window whether the session may end, then ends it, as a logoff does: the
// system ends the process once WM_ENDSESSION is answered. Writes the milliseconds the two
// answers took; exit code 1 when the program refused or did not answer within 20 s.
int EndSession(const std::wstring& exe) {
    HWND tray = FindTrayWindowOf(exe);
    if (!tray)
        return 1;
    const ULONGLONG start = GetTickCount64();
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(tray, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000,
                             &answer) ||
        !answer) {
        std::fprintf(stderr, "window_driver: the session end was refused or not answered\n");
        return 1;
    }
    if (!SendMessageTimeoutW(tray, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000,
                             &answer)) {
        std::fprintf(stderr, "window_driver: the end of the session was not answered\n");
        return 1;
    }
    std::printf("%llu\n", GetTickCount64() - start);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[2]) == L"close")
        return CloseTrayWindow(argv[1]);
    if (argc == 3 && std::wstring(argv[2]) == L"endsession")
        return EndSession(argv[1]);
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: window_driver <program.exe> check <id> <0|1> | click <id> | text <id> "
                     "| close | endsession\n");
        return 2;
    }
    const std::wstring verb = argv[2];
    const int id = _wtoi(argv[3]);
    HWND control = FindControl(argv[1], id);
    if (!control) {
        std::fprintf(stderr, "window_driver: no control %d in a window of %ls\n", id, argv[1]);
        return 1;
    }
    if (verb == L"check" && argc == 5) {
        SendMessageW(control, BM_SETCHECK, _wtoi(argv[4]) ? BST_CHECKED : BST_UNCHECKED, 0);
        return 0;
    }
    if (verb == L"text") {
        wchar_t text[4096] = {};
        GetWindowTextW(control, text, 4096);
        char utf8[4 * 4096] = {};
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
        std::fputs(utf8, stdout);
        return 0;
    }
    if (verb == L"click") {
        // Posted: what the click starts may open a modal box, which must not hold us.
        PostMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(control));
        return 0;
    }
    std::fprintf(stderr, "window_driver: unknown command\n");
    return 2;
}
