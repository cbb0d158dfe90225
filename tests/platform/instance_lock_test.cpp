#include "instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace courlane {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/courlane-lock-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
    }
    void TearDown() override { fs::remove_all(Dir); }
    fs::path Dir;
};

TEST_F(InstanceLockTest, CreatesPrivateFileAndExcludesOthersUntilDestroyed) {
    const std::string path = Dir / "VdCourlane.lock";
    const mode_t old = umask(0);  // the mode must not depend on a lax umask
    std::optional<TInstanceLock> first(std::in_place);
    ASSERT_TRUE(first->TryAcquire(path));
    umask(old);
    EXPECT_TRUE(first->Held());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // flock belongs to the open file, so even this process is refused a second time.
    TInstanceLock second;
    EXPECT_FALSE(second.TryAcquire(path));
    EXPECT_FALSE(second.Held());
    EXPECT_TRUE(first->TryAcquire(path));  // asking again while held

    first.reset();
    EXPECT_TRUE(second.TryAcquire(path));
    EXPECT_TRUE(second.Held());
}

TEST_F(InstanceLockTest, TheFolderIsMadePrivateAndOnlyAFileOfOursIsTrusted) {
    // A missing folder is created 0700; a folder of ours open to others is closed.
    const fs::path created = Dir / "cache" / "courlane";
    const fs::path lax = Dir / "lax";
    ASSERT_EQ(mkdir(lax.c_str(), 0777), 0);
    ASSERT_EQ(chmod(lax.c_str(), 0777), 0);
    for (const fs::path& folder : {created, lax}) {
        TInstanceLock lock;
        EXPECT_TRUE(lock.TryAcquire(folder / "VdCourlane.lock"));
        EXPECT_TRUE(lock.Held()) << folder;
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }

    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    // A lock file of another user's, even one held: replaced by one of ours.
    const fs::path file = Dir / "VdCourlane.lock";
    {
        TInstanceLock other;
        ASSERT_TRUE(other.TryAcquire(file));
        ASSERT_EQ(chown(file.c_str(), 1234, 1234), 0);
        TInstanceLock lock;
        EXPECT_TRUE(lock.TryAcquire(file));
        EXPECT_TRUE(lock.Held());
        struct stat st {};
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, getuid());
    }
    // A link in its place is not followed.
    const fs::path target = Dir / "target";
    fs::remove(file);
    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
    {
        TInstanceLock lock;
        EXPECT_TRUE(lock.TryAcquire(file));
        EXPECT_TRUE(lock.Held());
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    }
    // A folder of another user's is not trusted: the instance runs without a lock.
    const fs::path foreign = Dir / "foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(chown(foreign.c_str(), 1234, 1234), 0);
    TInstanceLock lock;
    EXPECT_TRUE(lock.TryAcquire(foreign / "VdCourlane.lock"));
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(fs::exists(foreign / "VdCourlane.lock"));
}

// Sets or unsets an environment variable for the life of the object.
class EnvValue {
public:
    EnvValue(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        if (old)
            saved_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvValue() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;                  // the variable
    std::optional<std::string> saved_;  // its value before, if it had one
};

TEST_F(InstanceLockTest, PathInThePrivateRuntimeFolderElseInTheUsersCache) {
    const fs::path runtime = Dir / "runtime";
    const fs::path open = Dir / "open";
    const fs::path readable = Dir / "readable";
    ASSERT_EQ(mkdir(readable.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open.c_str(), 01777), 0);  // like /tmp
    const std::string home = (Dir / "home").string();
    const std::string inHome = home + "/.cache/courlane/VdCourlane.lock";
    struct Case {
        const char* runtime;  // nullptr: unset
        const char* cache;    // nullptr: unset
        std::string expected;
    };
    const std::string rt = runtime.string();
    const std::string rtSlash = rt + "/";
    const std::string op = open.string();
    const std::string rd = readable.string();
    const Case cases[] = {
        {rt.c_str(), nullptr, rt + "/VdCourlane.lock"},
        {rtSlash.c_str(), nullptr, rt + "/VdCourlane.lock"},
        {op.c_str(), nullptr, inHome},  // everyone may write there
        {"/tmp", nullptr, inHome},
        {"relative", nullptr, inHome},
        {"", nullptr, inHome},
        {nullptr, nullptr, inHome},
        {nullptr, "/var/cache/u", "/var/cache/u/courlane/VdCourlane.lock"},
        {nullptr, "relative", inHome},
    };
    EnvValue homeVar("HOME", home.c_str());
    for (const Case& c : cases) {
        EnvValue runtimeVar("XDG_RUNTIME_DIR", c.runtime);
        EnvValue cacheVar("XDG_CACHE_HOME", c.cache);
        EXPECT_EQ(InstanceLockPath(), c.expected)
            << (c.runtime ? c.runtime : "(unset)") << " " << (c.cache ? c.cache : "(unset)");
    }
}

// A start that finds the lock held: the holder ends (it was quitting), answers, or neither.
TEST_F(InstanceLockTest, AStartThatFindsTheLockHeldWaitsForItOrForAnAnswer) {
    using namespace std::chrono;
    struct Case {
        const char* what;
        milliseconds holderEndsAfter;  // 0: the holder keeps the lock
        int answersOnAsk;              // 0: never answers
        EStartTurn expected;
    };
    const Case cases[] = {
        {"ending holder", milliseconds(300), 0, EStartTurn::Run},
        {"answering holder", milliseconds(0), 3, EStartTurn::Shown},
        {"silent holder", milliseconds(0), 0, EStartTurn::GaveUp},
    };
    const std::string path = Dir / "VdCourlane.lock";
    const milliseconds wait(600);
    for (const Case& c : cases) {
        std::optional<TInstanceLock> holder(std::in_place);
        ASSERT_TRUE(holder->TryAcquire(path));
        std::thread ender;
        if (c.holderEndsAfter.count() > 0) {
            ender = std::thread([&] {
                std::this_thread::sleep_for(c.holderEndsAfter);
                holder.reset();
            });
        }
        int asks = 0;
        const auto started = steady_clock::now();
        steady_clock::time_point given{};
        TInstanceLock lock;
        const EStartTurn turn = TakeStartTurn(
            lock, path,
            [&](steady_clock::time_point deadline) {
                given = deadline;
                return ++asks == c.answersOnAsk;
            },
            wait);
        const auto took = steady_clock::now() - started;
        if (ender.joinable())
            ender.join();
        EXPECT_EQ(turn, c.expected) << c.what;
        EXPECT_EQ(lock.Held(), c.expected == EStartTurn::Run) << c.what;
        EXPECT_GE(asks, 1) << c.what;
        EXPECT_GE(given - started, wait) << c.what;  // the ask may wait as long as the turn
        if (c.expected == EStartTurn::GaveUp) {
            EXPECT_GE(took, wait) << c.what;  // the whole wait, not less
        }
        if (c.expected == EStartTurn::Run) {
            EXPECT_GE(took, c.holderEndsAfter) << c.what;
        }
    }
}

}  // namespace
}  // namespace courlane
