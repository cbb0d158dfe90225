// Runs the tests on a desktop of their own, made for this run: wine binds a desktop to the
// display of the process that first uses it, so its default desktop may be one without any
// (or with one that has gone) whatever this run's display is.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    const std::wstring name = L"courlane-test-" + std::to_wstring(GetCurrentProcessId());
    HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (desktop == nullptr || !SetThreadDesktop(desktop)) {
        std::fprintf(stderr, "no desktop of the test's own (error %lu)\n", GetLastError());
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
