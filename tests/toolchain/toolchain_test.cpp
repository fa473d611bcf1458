#include "src/toolchain/toolchain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/text_files.h"
#include "tests/toolchain/config_fixture.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;
using testing::ConfigWorld;

TEST(Toolchain, ResolvesNames) {
  struct Case {
    std::string settings;  // extra settings lines
    std::string name;
    std::string resolved;
  };
  const std::vector<Case> cases = {
      {"", "stable", "stable-i686-pc-windows-msvc"},
      {"", "nightly-2018-01-01", "nightly-2018-01-01-i686-pc-windows-msvc"},
      {"", "1.8.0-x86_64", "1.8.0-x86_64-pc-windows-msvc"},
      {"", "beta-x86_64-unknown-linux-gnu", "beta-x86_64-unknown-linux-gnu"},
      {"", "my-dev", "my-dev"},
      {"default_host_triple = \"x86_64-pc-windows-msvc\"\n", "stable", "stable-x86_64-pc-windows-msvc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigWorld world;
    test_files::put(world.vizadi_home() / "settings.toml", "version = \"12\"\n" + c.settings);
    auto cfg = world.build();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(resolve_toolchain_name(*cfg, c.name).value(), c.resolved);
    auto toolchain = toolchain_by_name(*cfg, c.name, false).value();
    EXPECT_EQ(toolchain.name(), c.resolved);
    EXPECT_EQ(toolchain.path(), cfg->toolchains_folder / c.resolved);
  }
}

TEST(Toolchain, RefusesNamesThatAreNotOnePathComponent) {
  ConfigWorld world;
  auto cfg = world.build();
  ASSERT_TRUE(cfg);
  // "" is what a lone "+" names.
  const std::vector<std::string> names = {"", ".", "..", "/", "a/b", "../x", std::string("x\0y", 3), "a\\b", "x\n"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    for (bool create_parent : {false, true}) {
      auto refused = toolchain_by_name(*cfg, name, create_parent);
      ASSERT_FALSE(refused);
      const auto* invalid = refused.error().kind().get<kind::InvalidToolchainName>();
      ASSERT_NE(invalid, nullptr);
      EXPECT_EQ(invalid->name, name);
    }
  }
  EXPECT_EQ(world.notes.back(), "creating toolchains directory: '" + cfg->toolchains_folder.string() + "'");
}

TEST(Toolchain, FolderAndNotifications) {
  ConfigWorld world;
  auto cfg = world.build();
  ASSERT_TRUE(cfg);
  auto plain = toolchain_by_name(*cfg, "stable", false).value();
  EXPECT_FALSE(fs::exists(cfg->toolchains_folder)) << "making a toolchain touches nothing";
  auto created = toolchain_by_name(*cfg, "my-dev", true).value();
  EXPECT_TRUE(fs::is_directory(cfg->toolchains_folder));
  EXPECT_FALSE(fs::exists(created.path()));

  // Distribution notifications reach the Config's handler.
  created.dist_notify()(dist_notification::RollingBack{});
  EXPECT_EQ(world.notes.back(), "rolling back changes");

  EXPECT_EQ(toolchain_binary_path(plain, "velkc"), plain.path() / "bin" / "velkc.exe");
  EXPECT_EQ(toolchain_binary_path(plain, "velkc.exe"), plain.path() / "bin" / "velkc.exe.exe");
}

TEST(Toolchain, DefaultToolchain) {
  ConfigWorld world;
  auto cfg = world.build();
  ASSERT_TRUE(cfg);
  auto none = get_default_toolchain_name(*cfg);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no default toolchain configured");

  // The notification comes after the file was written.
  const fs::path settings = cfg->settings_store.path();
  std::string file_when_notified;
  cfg->notify_handler = std::make_shared<const NotifyHandler>([&](const Notification& n) {
    world.notes.push_back(message(n));
    file_when_notified = test_files::slurp(settings);
  });
  ASSERT_TRUE(set_default_toolchain(*cfg, "nightly"));
  EXPECT_EQ(world.notes.back(), "default toolchain set to 'nightly'");
  EXPECT_NE(file_when_notified.find("default_toolchain = \"nightly\""), std::string::npos) << file_when_notified;
  EXPECT_EQ(get_default_toolchain_name(*cfg).value(), "nightly");
}

TEST(Toolchain, DefaultHost) {
  ConfigWorld world;
  auto cfg = world.build();
  ASSERT_TRUE(cfg);
  const fs::path settings = cfg->settings_store.path();
  const std::string before = test_files::slurp(settings);
  for (const char* bad : {"x86_64", "pc-windows-msvc", "not a triple"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(store_default_host(*cfg, bad));
    EXPECT_EQ(test_files::slurp(settings), before);
  }
  ASSERT_TRUE(store_default_host(*cfg, "x86_64-pc-windows-msvc"));
  EXPECT_NE(test_files::slurp(settings).find("default_host_triple = \"x86_64-pc-windows-msvc\""), std::string::npos);
  EXPECT_EQ(resolve_toolchain_name(*cfg, "beta").value(), "beta-x86_64-pc-windows-msvc");
}

}  // namespace
}  // namespace vizadi
