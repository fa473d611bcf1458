#include "platform/parent_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "platform/process.h"
#include "tests/platform/child_modes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_files::slurp;

void append_line(const fs::path& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  std::string text = line + "\n";
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
  ::close(fd);
}

// The report once it holds `lines` lines, or what it holds after 20 seconds.
std::string await_report(const fs::path& report, int lines) {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text = slurp(report);
    if (std::count(text.begin(), text.end(), '\n') >= lines) break;
    std::this_thread::sleep_for(10ms);
  }
  return text;
}

class PlatformParentWait : public ::testing::Test {
 protected:
  // Forks a parent that starts this test program as a child waiting for it,
  // lingers, notes in the report that it exits, and exits.
  pid_t start_parent(std::chrono::milliseconds linger, bool gated) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    platform::Command command(platform::current_exe().value());
    command.set_env(child_modes::WAIT_FOR_PARENT, report.string()).hand_wait_channel();
    if (gated) command.set_env(child_modes::WAIT_GATE, gate.string());
    auto child = platform::spawn(command);
    if (!child) std::_Exit(2);
    child->detach();
    // A sibling started later must not hold the channel open.
    auto sibling = platform::spawn(platform::Command("/bin/sleep").arg("30"));
    if (!sibling) std::_Exit(2);
    append_line(root / "sibling", std::to_string(sibling->pid()));
    sibling->detach();
    std::this_thread::sleep_for(linger);
    append_line(report, "parent exits");
    std::_Exit(0);
  }

  void TearDown() override {
    if (fs::exists(root / "sibling")) ::kill(std::stoi(slurp(root / "sibling")), SIGKILL);
  }

  test_support::ScopedEnv env;
  fs::path root = env.root();
  fs::path report = root / "report";
  fs::path gate = root / "gate";
};

TEST_F(PlatformParentWait, AParentThatExitsFirstIsNotWaitedFor) {
  pid_t parent = start_parent(0ms, true);
  ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
  test_files::spit(gate, "");  // the child begins to wait only now
  EXPECT_EQ(await_report(report, 2), "parent exits\nchild waited, channel yes\n");
}

TEST_F(PlatformParentWait, AChildWaitsForAParentThatExitsLater) {
  pid_t parent = start_parent(1500ms, false);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(slurp(report), "");  // the parent still lives
  ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
  const auto exited = std::chrono::steady_clock::now();
  EXPECT_EQ(await_report(report, 2), "parent exits\nchild waited, channel yes\n");
  // Released by the parent's exit, not by the sibling's (30 seconds on).
  EXPECT_LT(std::chrono::steady_clock::now() - exited, 10s);
}

TEST_F(PlatformParentWait, WithoutAUsableChannelTheWaitEndsAtOnce) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const std::string not_channels[] = {
      "", "abc", "-1", "3x", "99999", std::to_string(file), std::to_string(pipe_ends[1])};
  for (const auto& value : not_channels) {
    env.set(platform::PARENT_WAIT_FD_VAR, value);
    EXPECT_FALSE(platform::has_parent_wait_channel()) << value;
    EXPECT_TRUE(platform::wait_for_parent_process()) << value;
  }
  env.unset(platform::PARENT_WAIT_FD_VAR);
  EXPECT_FALSE(platform::has_parent_wait_channel());
  EXPECT_TRUE(platform::wait_for_parent_process());

  // A read end counts; once its writer is gone the wait ends, then and on
  // every later call.
  env.set(platform::PARENT_WAIT_FD_VAR, std::to_string(pipe_ends[0]));
  EXPECT_TRUE(platform::has_parent_wait_channel());
  ::close(pipe_ends[1]);
  EXPECT_TRUE(platform::wait_for_parent_process());
  EXPECT_TRUE(platform::wait_for_parent_process());
  ::close(pipe_ends[0]);
  ::close(file);
}

TEST_F(PlatformParentWait, AChildStartedWithoutAChannelKnowsIt) {
  auto child = platform::spawn(
      platform::Command(platform::current_exe().value()).set_env(child_modes::WAIT_FOR_PARENT, report.string()));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait_with_output(20s).value().status, 0);  // it did not wait for us
  EXPECT_EQ(slurp(report), "child waited, channel no\n");
}

}  // namespace
