// The Windows platform seams: the instance mutex across processes, the installation's
// Path value, the dial-up service's lists and its time-out, the user's language, and the
// version resource of a file.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dialup_service_ras.h"
#include "install_settings.h"
#include "instance_lock.h"
#include "os_language.h"
#include "program_version.h"
#include "wide_text.h"

namespace courlane {
namespace {

using Clock = std::chrono::steady_clock;

// A name of this test run's own for the mutex.
std::string MutexName() {
    return "VdCourlaneTest" + std::to_string(::GetCurrentProcessId());
}

// This program, started again to hold the mutex name until it is killed; it sets the
// event ready once it holds it.
class THolderProcess {
public:
    THolderProcess(const std::string& name, const std::string& ready) {
        wchar_t exe[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring command =
            L"\"" + std::wstring(exe) + L"\" --hold " + Widen(name) + L" " + Widen(ready);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        started_ = ::CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    nullptr, &si, &pi_) != 0;
    }
    ~THolderProcess() {
        if (started_) {
            Kill();
            ::CloseHandle(pi_.hProcess);
            ::CloseHandle(pi_.hThread);
        }
    }
    bool Started() const { return started_; }
    // Ends the process the way a crash would: the mutex is left abandoned.
    void Kill() {
        ::TerminateProcess(pi_.hProcess, 9);
        ::WaitForSingleObject(pi_.hProcess, 10000);
    }
    HANDLE Process() const { return pi_.hProcess; }

private:
    bool started_ = false;
    PROCESS_INFORMATION pi_{};
};

TEST(InstanceLock, MutexHeldByAnotherProcessRefusesUntilThatProcessDies) {
    EXPECT_EQ(InstanceLockPath(), "VdCourlane");
    const std::string name = MutexName();
    const std::string ready = name + "Ready";
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, Widen(ready).c_str());
    ASSERT_NE(event, nullptr);
    THolderProcess holder(name, ready);
    ASSERT_TRUE(holder.Started());
    const HANDLE waits[] = {event, holder.Process()};
    ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0)
        << "the holder did not take the mutex";

    TInstanceLock second;
    EXPECT_FALSE(second.TryAcquire(name));
    EXPECT_FALSE(second.Held());

    holder.Kill();  // abandoned, not released
    TInstanceLock third;
    EXPECT_TRUE(third.TryAcquire(name));
    EXPECT_TRUE(third.Held());
    EXPECT_TRUE(third.TryAcquire(name));  // a second call while held
    ::CloseHandle(event);
}

TEST(InstanceLock, AnotherThreadIsRefusedAndTheNameIsFreeOnceTheHolderIsGone) {
    const std::string name = MutexName() + "T";
    {
        TInstanceLock first;
        ASSERT_TRUE(first.TryAcquire(name));
        ASSERT_TRUE(first.Held());
        bool otherGot = true;
        std::thread([&] {
            TInstanceLock other;
            otherGot = other.TryAcquire(name);
        }).join();
        EXPECT_FALSE(otherGot);
    }
    bool later = false;
    std::thread([&] {
        TInstanceLock next;
        later = next.TryAcquire(name) && next.Held();
    }).join();
    EXPECT_TRUE(later);
}

// The installation's key, set for the test and put back as it was found.
class TInstallKey {
public:
    TInstallKey() {
        HKEY key = nullptr;
        existed_ = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(kInstallKey).c_str(), 0, KEY_READ,
                                   &key) == ERROR_SUCCESS;
        if (existed_)
            ::RegCloseKey(key);
    }
    ~TInstallKey() {
        if (!existed_)
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, Widen(kInstallKey).c_str());
    }
    bool Existed() const { return existed_; }
    void Set(DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, Widen(kInstallKey).c_str(), L"Path", type,
                                    data, size),
                  ERROR_SUCCESS);
    }

private:
    bool existed_ = false;
};

TEST(InstallationPath, PathValueIsTakenAsItStandsAndOnlyAsText) {
    TInstallKey key;
    if (key.Existed())
        GTEST_SKIP() << "this system holds an installation's key";
    EXPECT_EQ(InstallationPath(), "");

    const wchar_t plain[] = L"D:\\Donn\u00e9es";
    key.Set(REG_SZ, plain, sizeof plain);
    EXPECT_EQ(InstallationPath(),
              "D:\\Donn\xc3\xa9"
              "es");

    const wchar_t expandable[] = L"%ProgramFiles%\\Courlane";
    key.Set(REG_EXPAND_SZ, expandable, sizeof expandable);
    EXPECT_EQ(InstallationPath(), "%ProgramFiles%\\Courlane");  // not expanded

    // Data without its final NUL still ends where the text ends.
    key.Set(REG_SZ, L"C:\\x", 4 * sizeof(wchar_t));
    EXPECT_EQ(InstallationPath(), "C:\\x");

    const DWORD number = 7;
    key.Set(REG_DWORD, &number, sizeof number);
    EXPECT_EQ(InstallationPath(), "");
    key.Set(REG_SZ, L"", sizeof(wchar_t));
    EXPECT_EQ(InstallationPath(), "");
}

TEST(DialUp, ListsOfThisSystemAreReadWithoutFailing) {
    TRasDialUpService service;
    std::vector<std::string> active{"stale"}, book{"stale"};
    EXPECT_TRUE(service.ActiveConnections(active));
    EXPECT_TRUE(service.PhoneBookEntries(book));
    for (const std::string& n : active)
        std::printf("connected: %s\n", n.c_str());
    for (const std::string& n : book)
        std::printf("phone book: %s\n", n.c_str());
    EXPECT_TRUE(std::find(active.begin(), active.end(), "stale") == active.end());
    EXPECT_TRUE(std::find(book.begin(), book.end(), "stale") == book.end());
}

TEST(DialUp, SlowListEndsAtTheTimeOutAndInterruptEndsEveryWait) {
    const auto slow = [](std::vector<std::string>& names) {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        names.push_back("late");
        return true;
    };
    TRasDialUpService service;
    std::vector<std::string> names;
    EXPECT_TRUE(service.RunBounded(
        [](std::vector<std::string>& n) {
            n.push_back("a");
            return true;
        },
        names));
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    EXPECT_FALSE(service.RunBounded([](std::vector<std::string>&) { return false; }, names));

    auto start = Clock::now();
    EXPECT_FALSE(service.RunBounded(slow, names));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(TRasDialUpService::CallTimeoutMs - 100));
    EXPECT_LT(waited, std::chrono::seconds(15));

    start = Clock::now();
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        service.Interrupt();
    });
    EXPECT_FALSE(service.RunBounded(slow, names));
    interrupter.join();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(TRasDialUpService::CallTimeoutMs));
    // The program is ending: later calls fail at once.
    EXPECT_FALSE(service.ActiveConnections(names));
    EXPECT_TRUE(names.empty());
}

TEST(DialUp, AHungServiceHoldsOneThreadAndCallsMeanwhileWaitOrFail) {
    // A service call that hangs until the test lets it go.
    struct TGate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<TGate>();
    const auto hung = [gate](std::vector<std::string>& names) {
        std::unique_lock<std::mutex> lock(gate->lock);
        gate->opened.wait(lock, [&] { return gate->open; });
        names.push_back("late");
        return true;
    };
    std::atomic<int> runs{0};
    const auto quick = [&runs](std::vector<std::string>& names) {
        ++runs;
        names.push_back("quick");
        return true;
    };
    TRasDialUpService service;
    std::vector<std::string> names;
    EXPECT_FALSE(service.RunBounded(hung, names));  // its time runs out; its thread stays in
    // Later calls fail at once and send no second thread into the service.
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(service.RunBounded(quick, names));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(TRasDialUpService::CallTimeoutMs));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(names.empty());
    // Once the service answers, calls are served again.
    {
        std::lock_guard<std::mutex> lock(gate->lock);
        gate->open = true;
    }
    gate->opened.notify_all();
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!service.RunBounded(quick, names) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(names, std::vector<std::string>{"quick"});

    // A call under way within its time is waited for, not failed: callers on two threads
    // both get their lists.
    const auto slowish = [](std::vector<std::string>& found) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        found.push_back("slowish");
        return true;
    };
    std::vector<std::string> first, second;
    bool firstOk = false;
    std::thread other([&] { firstOk = service.RunBounded(slowish, first); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(service.RunBounded(slowish, second));
    other.join();
    EXPECT_TRUE(firstOk);
    EXPECT_EQ(first, std::vector<std::string>{"slowish"});
    EXPECT_EQ(second, std::vector<std::string>{"slowish"});
}

TEST(ProgramVersion, TheResourceGivesItsTextAndFourNumbersOrNothing) {
    // A resource whose string table has no version text: the four numbers alone.
    const std::optional<TProgramVersion> fixture = FileVersion(VERSION_FIXTURE);
    ASSERT_TRUE(fixture.has_value());
    EXPECT_EQ(fixture->text, "");
    EXPECT_EQ(fixture->numbers[0], 3);
    EXPECT_EQ(fixture->numbers[1], 1);
    EXPECT_EQ(fixture->numbers[2], 4);
    EXPECT_EQ(fixture->numbers[3], 15);
    // The running test's own resource has its text beside the numbers.
    const std::optional<TProgramVersion> own = ProgramVersion();
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->text, "9.8.7-test");
    EXPECT_EQ(own->numbers[0], 9);
    // A file without any version resource.
    EXPECT_FALSE(FileVersion("Z:\\nonexistent\\courlane.exe").has_value());
}

}  // namespace
}  // namespace courlane

int main(int argc, char** argv) {
    // --hold <name> <event>: the holder process of the mutex test.
    if (argc == 4 && std::string(argv[1]) == "--hold") {
        courlane::TInstanceLock lock;
        if (!lock.TryAcquire(argv[2]) || !lock.Held())
            return 3;
        const HANDLE ready =
            ::OpenEventW(EVENT_MODIFY_STATE, FALSE, courlane::Widen(argv[3]).c_str());
        if (ready == nullptr || !::SetEvent(ready))
            return 4;
        ::Sleep(INFINITE);
    }
    // --language: the language the user's locale gives, for the tests that set it.
    if (argc == 2 && std::string(argv[1]) == "--language") {
        std::printf("%s\n", courlane::UserLanguageIsFrench() ? "FR" : "US");
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
