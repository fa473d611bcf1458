// Override files end to end through the proxy: another user's file, or
// link, never chooses what runs, and a huge file costs what a small one
// does.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/cli/handlers/handler_world.h"

namespace handler_tests {
namespace {

using test_support::RunResult;

// A user id that nobody on the test machine is.
constexpr uid_t OTHER_USER = 4242;

class OverrideFileTest : public HandlerTest {
 protected:
  OverrideFileTest() {
    link_custom("mine");
    set_settings("default_toolchain = \"mine\"\n");
    fs::create_directories(project);
  }

  RunResult velkc() const { return run({.name = "velkc", .cwd = project}); }

  const fs::path shared = runner.root() / "shared";
  const fs::path project = shared / "project";
  const fs::path planted = shared / "velk-toolchain";
};

// What another user may plant in a shared folder: each is passed over with
// a warning, and the search goes on upward to the settings' override of
// the folder above.
TEST_F(OverrideFileTest, AnotherUsersFileOrLinkIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const fs::path secret = runner.root() / "credentials";
  test_files::put(secret, "token-SECRET\n");
  const fs::path theirs = runner.root() / "theirs";
  auto give_away = [](const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), OTHER_USER, OTHER_USER), 0); };
  struct Case {
    std::string what;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"their file",
       [&] {
         test_files::put(planted, "nightly\n");
         give_away(planted);
       }},
      {"their link to our file",
       [&] {
         fs::create_symlink(secret, planted);
         give_away(planted);
       }},
      {"our link to their file",
       [&] {
         test_files::put(theirs, "nightly\n");
         give_away(theirs);
         fs::create_symlink(theirs, planted);
       }},
      {"our link through their link to our file",
       [&] {
         fs::create_symlink(secret, theirs);
         give_away(theirs);
         fs::create_symlink(theirs, planted);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(planted);
    fs::remove(theirs);
    c.plant();
    set_settings("[overrides]\n\"" + runner.root().string() + "\" = \"mine\"\n");
    auto r = velkc();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "velkc 1.0.0 (mock)\n");
    EXPECT_EQ(r.err, "warning: ignoring '" + planted.string() + "': it belongs to another user\n");
  }

  // Ours, and the administrator's, still count.
  fs::remove(planted);
  fs::remove(theirs);
  test_files::put(planted, "mine-is-no-channel\n");
  auto r = velkc();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: invalid channel name 'mine-is-no-channel' in '" + planted.string() +
                       "'\ninfo: caused by: invalid toolchain name: 'mine-is-no-channel'\n");
}

// The peak memory, in KiB, of the one process that `start` runs: measured
// in a child of our own, whose only child it is.
long peak_kib_of_child(const std::function<void()>& start) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    start();
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const long peak = usage.ru_maxrss;
    (void)!::write(fds[1], &peak, sizeof peak);
    ::_exit(0);
  }
  ::close(fds[1]);
  long peak = -1;
  if (::read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return peak;
}

// Only the first 64 KiB are read: a first line that does not end there is
// no name, and a message shows at most 100 characters of a name.
TEST_F(OverrideFileTest, OnlyTheStartOfTheFileIsRead) {
  const std::string hundred(100, 'x');
  const std::string with_target = "stable-" + HOST;
  const std::string target_error = "error: invalid channel name '" + with_target + "' in '" + planted.string() +
                                   "'\ninfo: caused by: target triple in channel name '" + with_target + "'\n";
  const std::string invalid = "error: invalid channel name '" + hundred + "' in '" + planted.string() +
                              "'\ninfo: caused by: invalid toolchain name: '" + hundred + "'\n";
  struct Case {
    std::string what;
    std::string start;    // the file's first bytes
    std::uintmax_t size;  // the rest is a hole
    std::string err;
  };
  const std::uintmax_t gib = 1024ull * 1024 * 1024;
  const std::vector<Case> cases = {
      {"a sparse 1 GiB file without a line feed", std::string(70000, 'x'), gib, invalid},
      {"64 KiB and one byte without a line feed", std::string(64 * 1024 + 1, 'x'), 64 * 1024 + 1, invalid},
      {"64 KiB without a line feed", " " + with_target + std::string(64 * 1024 - 1 - with_target.size(), ' '),
       64 * 1024, target_error},
      {"a long name in a short file", std::string(5000, 'x') + "\n", 5001, invalid},
      {"a sparse 1 GiB file with a first line", "  " + with_target + " \r\nmore\n", gib, target_error},
  };
  // A sanitizer's own memory comes on top of the program's: the call with a
  // small file is the measure.
  test_files::put(planted, with_target + "\n");
  const long small_file_peak = peak_kib_of_child([&] { (void)velkc(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_files::put(planted, c.start);
    fs::resize_file(planted, c.size);
    const auto started = std::chrono::steady_clock::now();
    const long peak = peak_kib_of_child([&] { (void)velkc(); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, small_file_peak + 4 * 1024);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peak, 50 * 1024);
#endif
    const RunResult r = velkc();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace handler_tests
