// The settings file end to end: runs that change it at once lose none of
// each other's changes, and a file that is no regular file, or far too big,
// is refused at once without anything written through it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "src/settings.h"
#include "tests/cli/handlers/handler_world.h"

namespace handler_tests {
namespace {

class SettingsFileTest : public HandlerTest {
 protected:
  // The settings as the program reads them.
  vizadi::Settings stored() const {
    vizadi::SettingsFile file(settings_file());
    auto settings = file.with_settings([](const vizadi::Settings& s) { return s; });
    EXPECT_TRUE(settings) << settings.error().message();
    return settings.value_or(vizadi::Settings{});
  }
};

TEST_F(SettingsFileTest, OverridesSetTogetherAreAllKept) {
  link_custom("mine");
  vizadi({"show"});  // links the program's name before the threads start
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    set_settings("");
    std::vector<test_support::Run> runs;
    for (int i = 0; i < 10; ++i) {
      const std::string dir = (runner.root() / ("project" + std::to_string(i))).string();
      runs.push_back({.args = {"override", "set", "mine", "--path", dir}});
    }
    for (const auto& r : together(runs)) EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(stored().overrides.size(), 10u);
    // No lock is left behind, and no temporary of the rewrites.
    for (const auto& entry : fs::directory_iterator(runner.vizadi_home() / "tmp"))
      ADD_FAILURE() << "left behind: " << entry.path();
    for (const auto& entry : fs::directory_iterator(runner.vizadi_home()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".settings.toml.")) << entry.path();
  }
}

TEST_F(SettingsFileTest, DefaultRacingOverridesLosesNothing) {
  link_custom("mine");
  link_custom("theirs");
  vizadi({"show"});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    set_settings("");
    std::vector<test_support::Run> runs;
    for (int i = 0; i < 8; ++i) {
      const std::string dir = (runner.root() / ("project" + std::to_string(i))).string();
      runs.push_back({.args = {"override", "set", "mine", "--path", dir}});
      if (i % 4 == 0) runs.push_back({.args = {"default", "theirs"}});
    }
    for (const auto& r : together(runs)) EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto settings = stored();
    EXPECT_EQ(settings.overrides.size(), 8u);
    EXPECT_EQ(settings.default_toolchain, "theirs");
  }
}

// What the settings file can be that is no settings: each is refused at
// once by every command and by the proxy, and stays as it was.
TEST_F(SettingsFileTest, OnlyARegularFileOfSaneSizeIsRead) {
  const fs::path file = settings_file();
  // The configuration reports the failure without its cause.
  const std::string read_error = "could not read settings file: '" + file.string() + "'\n";
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, read_error},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, read_error},
      {"a dangling link", [&] { fs::create_symlink(runner.root() / "nowhere", file); }, read_error},
      {"a directory", [&] { fs::create_directory(file); }, read_error},
      {"a 17 MiB file",
       [&] {
         std::string big = "version = \"12\"\n";
         big += "# " + std::string(17 * 1024 * 1024, 'x') + "\n";
         test_files::put(file, big);
       },
       "settings file '" + file.string() + "' is larger than 16 MiB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file);
    c.make();
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    for (const auto& r : {vizadi({"default", "mine"}), run({.name = "velkc"})}) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_FALSE(r.timed_out);
      EXPECT_TRUE(r.err.starts_with("error: ") && r.err.ends_with(c.err)) << r.err;
    }
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_FALSE(fs::exists(runner.root() / "nowhere"));
  }
}

}  // namespace
}  // namespace handler_tests
