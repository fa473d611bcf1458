// The owners' moves: a move hands the resource over and leaves nothing to
// release behind; assigning over a live owner releases its old resource
// first, once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <utility>

#include "platform/file.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;

// F_GETFD changes nothing and fails for a number that is not open.
bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
// Signal 0 is not delivered; it only asks whether the process exists. A zombie still exists, so
// ESRCH shows that the child was reaped as well as ended.
bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class Owners : public ::testing::Test {
 protected:
  test_support::ScopedEnv env;
};

TEST_F(Owners, AFileClosesItsDescriptorOnceWhoeverHoldsIt) {
  auto first = platform::open_file(env.root() / "first", platform::OpenMode::WriteCreate);
  auto second = platform::open_file(env.root() / "second", platform::OpenMode::WriteCreate);
  ASSERT_TRUE(first && second);
  // Kept as plain numbers, because the objects give up their descriptors when they are moved from.
  const int first_fd = first->fd(), second_fd = second->fd();
  {
    platform::File owner = std::move(*first);
    EXPECT_FALSE(first->is_open());
    { platform::File dead = std::move(*first); }  // moved from twice: nothing to close
    EXPECT_EQ(owner.fd(), first_fd);
    EXPECT_TRUE(fd_open(first_fd));

    owner = std::move(*second);
    // No file is opened between the assignment and this check, so the old number cannot have been
    // reused in the meantime.
    EXPECT_FALSE(fd_open(first_fd));
    EXPECT_FALSE(second->is_open());
    EXPECT_EQ(owner.fd(), second_fd);
    EXPECT_TRUE(fd_open(second_fd));
  }
  EXPECT_FALSE(fd_open(second_fd));
}

TEST_F(Owners, ALockAssignedOverIsLetGoWithItsFile) {
  const fs::path first_path = env.root() / "first.lock", second_path = env.root() / "second.lock";
  auto first = platform::lock_file(first_path);
  auto second = platform::lock_file(second_path);
  ASSERT_TRUE(first && second);
  {
    platform::LockFile owner = std::move(*first);
    { platform::LockFile dead = std::move(*first); }
    // The end of "dead" must not remove the lock file, which now belongs to "owner".
    EXPECT_TRUE(fs::exists(first_path));

    owner = std::move(*second);
    EXPECT_FALSE(fs::exists(first_path));
    EXPECT_TRUE(fs::exists(second_path));
  }
  EXPECT_FALSE(fs::exists(second_path));
}

TEST_F(Owners, AChildAssignedOverIsKilledAndReaped) {
  // Thirty seconds is far longer than the test takes, so a process found gone was ended by its
  // owner and did not finish by itself.
  auto first = platform::spawn(platform::Command("/bin/sleep").arg("30"));
  auto second = platform::spawn(platform::Command("/bin/sleep").arg("30"));
  ASSERT_TRUE(first && second);
  const int first_pid = first->pid(), second_pid = second->pid();
  {
    platform::Child owner = std::move(*first);
    { platform::Child dead = std::move(*first); }
    EXPECT_FALSE(process_gone(first_pid));

    owner = std::move(*second);
    // Holds as soon as the assignment returns, so the old child must be killed and reaped within
    // it.
    EXPECT_TRUE(process_gone(first_pid));
    EXPECT_FALSE(process_gone(second_pid));
  }
  EXPECT_TRUE(process_gone(second_pid));
}

}  // namespace
