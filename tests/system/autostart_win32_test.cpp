/*
 * Checks the Windows autostart value in the current user's Run key. SetAutoStart writes the
 * command quoted as a REG_SZ, off leaves that value empty, and IsAutoStartOn reads blanks, empty
 * quotes and non-string types as off. TRunValue gives each test a value name of its own in the
 * real Run key and deletes the value at scope end. A key name too long to open shows how a write
 * failure reaches the message callback.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "autostart.h"
#include "recorded_messages.h"
#include "wide_text.h"

namespace courlane {
namespace {

using test::Messages;

// A value name of this test's own in the real Run key, removed at the end.
class TRunValue {
public:
    // The process id keeps test runs in separate processes from sharing one value name.
    TRunValue() : name_("CourlaneTest" + std::to_string(::GetCurrentProcessId())) {}
    // Only the value is deleted, never the Run key itself, and a failed delete is ignored.
    ~TRunValue() {
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, Widen(AutoStartDir()).c_str(),
                             Widen(name_).c_str());
    }
    const std::string& Name() const { return name_; }
    // The value's type and data as the registry holds them.
    bool Read(DWORD& type, std::wstring& data) const {
        // size counts bytes; on success it holds the bytes returned, the terminating NUL included.
        wchar_t buf[1024] = {};
        DWORD size = sizeof buf;
        // RRF_NOEXPAND returns REG_EXPAND_SZ data unexpanded, and RRF_RT_ANY accepts every type,
        // so a test sees what was stored.
        if (::RegGetValueW(HKEY_CURRENT_USER, Widen(AutoStartDir()).c_str(), Widen(name_).c_str(),
                           RRF_RT_ANY | RRF_NOEXPAND, &type, buf, &size) != ERROR_SUCCESS) {
            return false;
        }
        // For a REG_SZ, the bytes minus the NUL give the characters: 22 bytes give 10. Other types
        // leave data empty.
        data.assign(buf, type == REG_SZ ? size / sizeof(wchar_t) - 1 : 0);
        return true;
    }
    void Write(DWORD type, const void* data, DWORD size) const {
        // Write returns void, which ASSERT_EQ needs.
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, Widen(AutoStartDir()).c_str(),
                                    Widen(name_).c_str(), type, data, size),
                  ERROR_SUCCESS);
    }

private:
    std::string name_;
};

TEST(AutoStart, RunValueRoundTripsThroughTheRegistry) {
    EXPECT_EQ(AutoStartDir(), "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    TRunValue value;
    Messages messages;
    EXPECT_FALSE(IsAutoStartOn(value.Name(), AutoStartDir()));

    const std::string command = "C:\\Program Files\\Courlane \xc3\xa9t\xc3\xa9\\courlane.exe";
    ASSERT_TRUE(SetAutoStart(true, value.Name(), command, AutoStartDir(), messages.Fn()));
    DWORD type = 0;
    std::wstring data;
    ASSERT_TRUE(value.Read(type, data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Quoted: at logon the path with its blank names this program, not "C:\Program.exe".
    EXPECT_EQ(data, L"\"" + Widen(command) + L"\"");
    EXPECT_TRUE(IsAutoStartOn(value.Name(), AutoStartDir()));

    // Off keeps the value, empty.
    ASSERT_TRUE(SetAutoStart(false, value.Name(), command, AutoStartDir(), messages.Fn()));
    ASSERT_TRUE(value.Read(type, data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(data, L"");
    EXPECT_FALSE(IsAutoStartOn(value.Name(), AutoStartDir()));
    EXPECT_TRUE(messages.shown.empty());
}

TEST(AutoStart, BlanksAndOtherTypesReadAsOff) {
    TRunValue value;
    const wchar_t blanks[] = L" \t\r\n ";
    value.Write(REG_SZ, blanks, sizeof blanks);
    EXPECT_FALSE(IsAutoStartOn(value.Name(), AutoStartDir()));

    const wchar_t expandable[] = L"%SystemRoot%\\courlane.exe";
    // A REG_EXPAND_SZ still counts as on, although SetAutoStart itself writes REG_SZ.
    value.Write(REG_EXPAND_SZ, expandable, sizeof expandable);
    EXPECT_TRUE(IsAutoStartOn(value.Name(), AutoStartDir()));

    const DWORD number = 1;
    value.Write(REG_DWORD, &number, sizeof number);
    // A DWORD is not a string, so it reads as off.
    EXPECT_FALSE(IsAutoStartOn(value.Name(), AutoStartDir()));
    // The next write replaces it by a string.
    Messages messages;
    ASSERT_TRUE(SetAutoStart(true, value.Name(), "C:\\x.exe", AutoStartDir(), messages.Fn()));
    DWORD type = 0;
    std::wstring data;
    ASSERT_TRUE(value.Read(type, data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(data, L"\"C:\\x.exe\"");
}

TEST(AutoStart, QuotedAndBarePathsReadAsOnAndEmptyQuotesAsOff) {
    TRunValue value;
    const struct {
        const wchar_t* data;
        bool on;
    } cases[] = {
        {L"\"C:\\Program Files\\Courlane\\courlane.exe\"", true},
        {L"C:\\Program Files\\Courlane\\courlane.exe", true},  // as earlier versions wrote it
        {L" \"C:\\x.exe\"\t", true},
        {L"\"\"", false},
        {L" \" \t\" ", false},
        {L"\"", true},  // a lone quote is no pair: not this program's form, but not empty either
    };
    for (const auto& c : cases) {
        // One character more than wcslen, in bytes, stores the terminating NUL with the string.
        value.Write(REG_SZ, c.data, static_cast<DWORD>((wcslen(c.data) + 1) * sizeof(wchar_t)));
        EXPECT_EQ(IsAutoStartOn(value.Name(), AutoStartDir()), c.on) << Narrow(c.data);
    }
}

TEST(AutoStart, KeyThatCannotBeOpenedShowsTheErrorAndFails) {
    // A key name longer than the registry allows.
    const std::string key = "Software\\" + std::string(300, 'k');
    Messages messages;
    // A key that cannot be opened reads as off without showing a message.
    EXPECT_FALSE(IsAutoStartOn("Courlane", key));
    EXPECT_FALSE(SetAutoStart(true, "Courlane", "C:\\x.exe", key, messages.Fn()));
    ASSERT_EQ(messages.shown.size(), 1u);
    // The message starts with the value name, the root key and the key path, and the reason
    // follows it.
    EXPECT_EQ(messages.shown[0].rfind(
                  "Cannot write the value Courlane of HKEY_CURRENT_USER\\" + key + ": ", 0),
              0u)
        << messages.shown[0];
}

}  // namespace
}  // namespace courlane
