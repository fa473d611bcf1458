#include "platform/lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "tests/platform/child_fds.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;

class LockFileTest : public ::testing::Test {
 protected:
  test_support::ScopedEnv env;
  fs::path path = env.root() / "prefix.lock";
};

// Another process waits while the lock is held and takes it once it is let
// go; the last holder removes the file.
TEST_F(LockFileTest, AnotherProcessWaitsForTheHolder) {
  // Forked before the lock is taken: a child forked later would share it.
  int locked[2];
  ASSERT_EQ(::pipe(locked), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    if (::read(locked[0], &byte, 1) != 1) ::_exit(2);
    bool ok = false;
    {
      auto taken = platform::lock_file(path);
      ok = taken && fs::exists(path);
    }
    ::_exit(ok ? 0 : 1);
  }
  auto taken = platform::lock_file(path);
  ASSERT_TRUE(taken) << taken.error().message();
  std::optional<platform::LockFile> held = std::move(*taken);
  EXPECT_TRUE(fs::exists(path));
  ASSERT_EQ(::write(locked[1], "x", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the lock did not make the other process wait";

  held.reset();
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(path));
  ::close(locked[0]);
  ::close(locked[1]);
}

// A program started while the lock is held does not inherit it.
TEST_F(LockFileTest, SpawnedProgramsDoNotHoldIt) {
  auto held = platform::lock_file(path);
  ASSERT_TRUE(held);
  const std::string fds = platform_tests::descriptors_of_a_child();
  EXPECT_NE(fds.find("/dev/"), std::string::npos) << fds;  // the listing worked
  EXPECT_EQ(fds.find(path.string()), std::string::npos) << fds;
}

}  // namespace
