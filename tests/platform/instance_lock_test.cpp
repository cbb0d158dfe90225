#include "instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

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

TEST_F(InstanceLockTest, UnopenableFileLetsTheInstanceRunWithoutLock) {
    // Only a lock held elsewhere stops a start; a lock file that cannot be
    // made is the failed wait, after which the instance runs.
    TInstanceLock lock;
    EXPECT_TRUE(lock.TryAcquire((Dir / "missing-dir" / "VdCourlane.lock").string()));
    EXPECT_FALSE(lock.Held());
}

TEST(InstanceLockPathTest, FollowsRuntimeDir) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedValue = saved ? saved : "";
    const std::string fallback = "/tmp/VdCourlane-" + std::to_string(getuid()) + ".lock";
    struct Case {
        const char* runtime;  // nullptr: unset
        std::string expected;
    };
    const Case cases[] = {
        {"/run/user/1000", "/run/user/1000/VdCourlane.lock"},
        {"/run/user/1000/", "/run/user/1000/VdCourlane.lock"},
        {"", fallback},
        {nullptr, fallback},
    };
    for (const Case& c : cases) {
        if (c.runtime) {
            setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        EXPECT_EQ(InstanceLockPath(), c.expected) << (c.runtime ? c.runtime : "(unset)");
    }
    if (saved) {
        setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
}  // namespace courlane
