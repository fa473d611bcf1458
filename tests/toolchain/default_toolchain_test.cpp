/*
 * Writes a default toolchain into the settings, builds the configuration and checks what
 * find_default_toolchain makes of the name and of the directories on disk. No default is a success
 * without a toolchain, while a default whose directory is missing is an error.
 */
#include "src/toolchain/default_toolchain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/text_files.h"
#include "tests/toolchain/config_fixture.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;

TEST(DefaultToolchain, FoundOnlyWhenItsDirectoryExists) {
  struct Case {
    std::string settings;   // after the version line
    std::string directory;  // made in the toolchains folder, when not empty
    std::string found;      // the toolchain's name; empty: none
    std::string failure;    // the error's message, with its first cause after " / "
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"default_toolchain = \"stable\"\n", "stable-i686-pc-windows-msvc", "stable-i686-pc-windows-msvc", ""},
      {"default_toolchain = \"my-dev\"\n", "my-dev", "my-dev", ""},
      // The stored name, not the resolved one, is what the error names.
      {"default_toolchain = \"stable\"\n", "", "",
       "toolchain 'stable' is not installed / not a directory: '<toolchains>/stable-i686-pc-windows-msvc'"},
      {"default_toolchain = \"..\"\n", "", "", "toolchain '..' is not installed / invalid toolchain name: '..'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    testing::ConfigWorld world;
    test_files::put(world.vizadi_home() / "settings.toml", "version = \"12\"\n" + c.settings);
    auto cfg = world.build();
    ASSERT_TRUE(cfg);
    // Made after the build, so the lookup has to look at the disk when it is called.
    if (!c.directory.empty()) fs::create_directories(cfg->toolchains_folder / c.directory);
    auto found = find_default_toolchain(*cfg);
    if (!c.failure.empty()) {
      ASSERT_FALSE(found);
      ASSERT_NE(found.error().cause(), nullptr);
      std::string text = found.error().message() + " / " + found.error().cause()->message();
      std::string folder = cfg->toolchains_folder.string();
      // The toolchains folder differs from run to run, so a fixed mark replaces it before the
      // comparison. The message for ".." holds no path; find then gives npos and the text stays as
      // it is.
      if (auto at = text.find(folder); at != std::string::npos) text.replace(at, folder.size(), "<toolchains>");
      EXPECT_EQ(text, c.failure);
      EXPECT_NE(found.error().kind().get<kind::ToolchainNotInstalled>(), nullptr);
      continue;
    }
    ASSERT_TRUE(found) << found.error().message();
    // Two layers: found itself says whether the lookup worked, and the optional inside says
    // whether a default is set.
    EXPECT_EQ(found->has_value(), !c.found.empty());
    if (*found) {
      EXPECT_EQ((*found)->name(), c.found);
    }
  }
}

}  // namespace
}  // namespace vizadi
