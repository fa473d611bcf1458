#include "platform/shared_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "tests/platform/child_fds.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using Mode = platform::SharedLockFile::Mode;

class SharedLockFileTest : public ::testing::Test {
 protected:
  // Each opening is a holder of its own, in this process as in another.
  platform::SharedLockFile opened() const {
    auto file = platform::open_shared_lock_file(path);
    if (!file) throw std::runtime_error(file.error().message());
    return std::move(*file);
  }
  static bool take(platform::SharedLockFile& file, unsigned at, Mode mode) {
    auto taken = file.lock(at, mode, false);
    if (!taken) throw std::runtime_error(taken.error().message());
    return *taken;
  }

  test_support::ScopedEnv env;
  fs::path path = env.root() / "package.lock";
};

// Shared holders keep out an exclusive one, and one that fails to turn its
// shared lock exclusive still holds it; each byte is a lock of its own.
TEST_F(SharedLockFileTest, SharedAndExclusiveHoldersPerByte) {
  auto b = opened(), c = opened();
  {
    auto a = opened();
    EXPECT_TRUE(take(a, 0, Mode::Shared));
    EXPECT_TRUE(take(b, 0, Mode::Shared));
    EXPECT_FALSE(take(b, 0, Mode::Exclusive));
  }
  EXPECT_FALSE(take(c, 0, Mode::Exclusive));  // b's shared lock survived its try
  EXPECT_TRUE(take(c, 1, Mode::Exclusive));
  auto a = opened();
  EXPECT_FALSE(take(a, 1, Mode::Shared));
  { auto gone = std::move(b); }
  EXPECT_TRUE(take(c, 0, Mode::Exclusive));  // released with its holder
  EXPECT_FALSE(take(a, 0, Mode::Shared));
}

// A waiting holder goes on once the lock in its way is let go.
TEST_F(SharedLockFileTest, AWaiterGetsTheLockOnceItIsLetGo) {
  std::optional<platform::SharedLockFile> holder = opened();
  auto waiter = opened();
  ASSERT_TRUE(take(*holder, 1, Mode::Exclusive));
  std::atomic<bool> got{false};
  std::thread waiting([&] { got = waiter.lock(1, Mode::Exclusive, true).value_or(false); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got);
  holder.reset();
  waiting.join();
  EXPECT_TRUE(got);
}

// The name tells whether it still bears the file a holder opened.
TEST_F(SharedLockFileTest, NamedByTellsARemovedOrReplacedName) {
  auto file = opened();
  EXPECT_TRUE(file.named_by(path));
  file.remove_name(path);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(file.named_by(path));
  auto again = opened();
  EXPECT_FALSE(file.named_by(path));
  EXPECT_TRUE(again.named_by(path));

  fs::remove(path);
  fs::create_symlink(env.root() / "elsewhere", path);
  EXPECT_FALSE(platform::open_shared_lock_file(path));
  EXPECT_FALSE(fs::exists(env.root() / "elsewhere"));
}

// A program started while a lock is held does not inherit it.
TEST_F(SharedLockFileTest, SpawnedProgramsDoNotHoldIt) {
  auto file = opened();
  ASSERT_TRUE(take(file, 0, Mode::Shared));
  const std::string fds = platform_tests::descriptors_of_a_child();
  EXPECT_NE(fds.find("/dev/"), std::string::npos) << fds;  // the listing worked
  EXPECT_EQ(fds.find(path.string()), std::string::npos) << fds;
}

}  // namespace
