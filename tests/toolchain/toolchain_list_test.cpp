#include "src/toolchain/toolchain_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "src/dist/names.h"
#include "tests/support/mock_dist.h"
#include "tests/support/text_files.h"
#include "tests/toolchain/config_fixture.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

Names sorted(Names names) {
  std::ranges::stable_sort(names, [](const auto& a, const auto& b) { return sort_toolchain_names(a, b) < 0; });
  return names;
}

TEST(ToolchainList, SortOrder) {
  struct Case {
    Names given;
    Names expected;
  };
  const std::vector<Case> cases = {
      // Channels, then names that are not versions, then versions in numeric order.
      {{"nightly-x86_64-pc-windows-msvc", "1.9.0-x86_64-pc-windows-msvc", "my-dev", "stable-x86_64-pc-windows-msvc",
        "1.10.0-x86_64-pc-windows-msvc", "beta-x86_64-pc-windows-msvc"},
       {"stable-x86_64-pc-windows-msvc", "beta-x86_64-pc-windows-msvc", "nightly-x86_64-pc-windows-msvc", "my-dev",
        "1.9.0-x86_64-pc-windows-msvc", "1.10.0-x86_64-pc-windows-msvc"}},
      // Within a channel, the byte order of the whole name.
      {{"stable-x86_64-pc-windows-msvc", "stable-i686-pc-windows-msvc", "stable"},
       {"stable", "stable-i686-pc-windows-msvc", "stable-x86_64-pc-windows-msvc"}},
      // Not three numbers: not a version, so among the custom names.
      {{"1.0.0", "zeta", "2.0", "alpha"}, {"2.0", "alpha", "zeta", "1.0.0"}},
      // A target suffix is a pre-release: below the bare version.
      {{"1.8.0", "1.8.0-x86_64-pc-windows-msvc", "1.8.0-i686-pc-windows-msvc"},
       {"1.8.0-i686-pc-windows-msvc", "1.8.0-x86_64-pc-windows-msvc", "1.8.0"}},
      // "_" reads as "-"; a name that is no version even so keeps its own text.
      {{"1.2.3_b", "1.2.3-a", "x_y", "x-z"}, {"x-z", "x_y", "1.2.3-a", "1.2.3_b"}},
      // Keys that are equal (build metadata differs) keep their order.
      {{"1.0.0+b", "1.0.0+a"}, {"1.0.0+b", "1.0.0+a"}},
      {{"stable.x", "stable"}, {"stable", "stable.x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.front());
    EXPECT_EQ(sorted(c.given), c.expected);
  }
}

class InstalledToolchains : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = world.build();
    ASSERT_TRUE(cfg);
  }
  fs::path folder() const { return cfg->toolchains_folder; }

  testing::ConfigWorld world;
  std::unique_ptr<Config> cfg;
};

TEST_F(InstalledToolchains, NoFolderIsAnEmptyListAndCreatesNothing) {
  EXPECT_EQ(installed_toolchain_names(*cfg).value(), Names{});
  EXPECT_FALSE(fs::exists(folder()));
  test_files::put(folder(), "a file where the folder belongs");
  EXPECT_EQ(installed_toolchain_names(*cfg).value(), Names{});
}

TEST_F(InstalledToolchains, ListsDirectoriesAndLinksOnly) {
  fs::create_directories(folder() / "stable-i686-pc-windows-msvc");
  fs::create_directories(folder() / "1.9.0");
  fs::create_directories(world.env.root() / "my-source");
  fs::create_directory_symlink(world.env.root() / "my-source", folder() / "my-dev");
  fs::create_directory_symlink(world.env.root() / "gone", folder() / "dangling");
  test_files::put(folder() / "beta-i686-pc-windows-msvc", "a file named like a toolchain");
  fs::create_directories(folder() / "bad-\xff");
  EXPECT_EQ(installed_toolchain_names(*cfg).value(),
            (Names{"stable-i686-pc-windows-msvc", "dangling", "my-dev", "1.9.0"}));
}

TEST_F(InstalledToolchains, AnUnreadableFolderIsAnError) {
  fs::create_directories(folder());
  platform::fault::Scoped failing(platform::fault::Op::ReadDir, EACCES);
  auto listed = installed_toolchain_names(*cfg);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "could not read toolchains directory: '" + folder().string() + "'");
}

// An outcome as text, so that a failure shows its error.
std::string outcome_text(const Result<InstallOutcome>& outcome) {
  if (!outcome) return "failed: " + outcome.error().message();
  switch (*outcome) {
    case InstallOutcome::Installed: return "installed";
    case InstallOutcome::Updated: return "updated";
    case InstallOutcome::Unchanged: return "unchanged";
  }
  return "?";
}

// Toolchains installed from a mock distribution behind file: URLs.
class ChannelUpdates : public ::testing::Test {
 protected:
  ChannelUpdates() {
    world.env.set("VIZADI_DIST_SERVER", server_url);
    cfg = world.build();
  }

  // Publishes the channel with a velkc that is just its text; `extra` adds
  // a component that the channel lists but no build provides.
  void publish(const std::string& channel, const std::string& date, const std::string& velkc, bool extra = false) {
    auto mock = test_support::mock_toolchain(channel, date, HOST, {{"bin/velkc.exe", velkc}});
    if (extra) {
      mock.packages.front().builds.front().components.push_back({"velk-docs", HOST});
      mock.packages.push_back(
          {.name = "velk-docs", .version = "1.0.0", .builds = {{.target = HOST, .available = false}}});
    }
    test_support::write_mock_channel(server_root, mock, server_url);
  }
  void install(const std::string& name) {
    auto outcome = install_toolchain_from_dist(toolchain_by_name(*cfg, name, true).value(), false);
    ASSERT_TRUE(outcome) << outcome.error().debug();
  }
  std::string velkc_of(const std::string& name) const {
    return test_files::slurp(cfg->toolchains_folder / name / "bin" / "velkc.exe");
  }
  std::vector<ToolchainUpdate> update_all(bool force) {
    world.notes.clear();
    return update_tracked_channels(*cfg, installed_toolchain_names(*cfg).value(), force);
  }

  const std::string HOST = std::string(dist::BUILD_TRIPLE);
  testing::ConfigWorld world;
  fs::path server_root = world.env.root() / "server";
  std::string server_url = "file://" + server_root.string();
  std::unique_ptr<Config> cfg;
};

// Only undated release channels are updated, each to its end before the
// next; a failure is announced and kept while the others go on.
TEST_F(ChannelUpdates, UpdatesTheReleaseChannelsOnly) {
  publish("stable", "2024-05-01", "stable 1\n");
  publish("nightly", "2024-05-02", "nightly 1\n");
  install("stable");
  install("nightly");
  for (const std::string& name :
       {"beta-" + HOST, "nightly-2024-01-01-" + HOST, "1.34.0-" + HOST, std::string("my-dev")})
    test_files::put(cfg->toolchains_folder / name / "bin" / "velkc.exe", "as it was\n");
  publish("stable", "2024-06-01", "stable 2\n");

  const auto updates = update_all(false);
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0].first, "stable-" + HOST);
  EXPECT_EQ(outcome_text(updates[0].second), "updated");
  EXPECT_EQ(updates[1].first, "beta-" + HOST);
  ASSERT_FALSE(updates[1].second);
  EXPECT_EQ(updates[2].first, "nightly-" + HOST);
  EXPECT_EQ(outcome_text(updates[2].second), "unchanged");

  // The failure was announced once, with its own text, before nightly's turn.
  const auto& notes = world.notes;
  const std::string failure = updates[1].second.error().message();
  EXPECT_EQ(std::ranges::count(notes, failure), 1);
  const auto announced = std::ranges::find(notes, failure);
  EXPECT_LT(announced, std::ranges::find(notes, "updating existing install for 'nightly-" + HOST + "'"));

  EXPECT_EQ(velkc_of("stable-" + HOST), "stable 2\n");
  for (const std::string& name : {"nightly-2024-01-01-" + HOST, "1.34.0-" + HOST, std::string("my-dev")})
    EXPECT_EQ(velkc_of(name), "as it was\n");
}

// The force flag reaches the update: a component the new release lacks
// stops it, unless forced.
TEST_F(ChannelUpdates, ForceReachesEveryUpdate) {
  publish("stable", "2024-05-01", "stable 1\n");
  install("stable");
  publish("stable", "2024-06-01", "stable 2\n", true);
  auto updates = update_all(false);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_FALSE(updates[0].second);
  EXPECT_EQ(velkc_of("stable-" + HOST), "stable 1\n");

  updates = update_all(true);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(outcome_text(updates[0].second), "updated");
  EXPECT_EQ(velkc_of("stable-" + HOST), "stable 2\n");
}

TEST_F(ChannelUpdates, NamesThatMakeNoToolchainAreLeftOut) {
  const std::vector<std::string> names = {"..", ""};
  EXPECT_TRUE(update_tracked_channels(*cfg, names, false).empty());
}

}  // namespace
}  // namespace vizadi
