#include "src/toolchain_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tests/config_fixture.h"
#include "tests/support/text_files.h"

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

}  // namespace
}  // namespace vizadi
