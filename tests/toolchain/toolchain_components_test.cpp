/*
 * Checks how a toolchain's components are listed, added and removed. The fixture publishes a mock
 * stable channel in a local folder, installs it through a file: URL, and so starts each test with
 * the required components on disk. The tests then call the component functions and compare the
 * outcome with the files under the prefix and with the dist config, the record that decides what
 * counts as installed. The last test covers toolchains that cannot have components.
 */
#include "src/toolchain/toolchain_components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "src/dist/names.h"
#include "src/dist/plan.h"
#include "src/dist/prefix_metadata.h"
#include "src/toolchain/install.h"
#include "tests/support/capture.h"
#include "tests/support/mock_dist.h"
#include "tests/support/text_files.h"
#include "tests/toolchain/config_fixture.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;
using dist::Component;

const std::string HOST(dist::BUILD_TRIPLE);
const std::string STABLE = "stable-" + HOST;
const std::string OTHER = "x86_64-pc-windows-msvc";
const std::string GONE = "wasm32-unknown-unknown";  // listed, never published

// Rows as (name, required, installed, available).
using Row = std::tuple<std::string, bool, bool, bool>;

// Plain tuples let a whole listing be compared in one check, order included.
std::vector<Row> rows_of(const std::vector<ComponentRow>& rows) {
  std::vector<Row> out;
  for (const auto& r : rows) out.emplace_back(r.name, r.required, r.installed, r.available);
  return out;
}

// "stable" with required velkc, tolva, the host's standard library and a
// target-less "velk-docs"; its extensions, in no order, are the standard
// library of two more targets (one never published), the target-less
// sources, and a package renamed from "analyzer".
class ToolchainComponentsTest : public ::testing::Test {
 protected:
  ToolchainComponentsTest() {
    // The steps depend on their order: the server variable is set and the channel written before
    // the install, which fetches from there.
    world.env.set("VIZADI_DIST_SERVER", server_url);
    auto channel = test_support::mock_toolchain("stable", "2024-05-01", HOST, {{"bin/velkc.exe", "velkc"}});
    channel.packages.push_back({.name = "velk-std",
                                .version = "1.0.0",
                                .builds = {{.target = HOST, .files = {{"lib/std-host", "std"}}},
                                           {.target = OTHER, .files = {{"lib/std-other", "std"}}},
                                           {.target = GONE, .available = false}}});
    channel.packages.push_back(
        {.name = "velk-src", .version = "1.0.0", .builds = {{.target = "*", .files = {{"src.vk", ""}}}}});
    channel.packages.push_back(
        {.name = "velk-docs", .version = "1.0.0", .builds = {{.target = "*", .files = {{"docs", ""}}}}});
    channel.packages.push_back(
        {.name = "velk-analysis", .version = "1.0.0", .builds = {{.target = HOST, .files = {{"bin/analysis", ""}}}}});
    // Each pair is the former name, then the current one.
    channel.renames = {{"analyzer", "velk-analysis"}};
    // The reference points into channel, so it is taken after the last package is added: growing
    // the list could move the builds. Changes made through it must come before the channel is
    // written.
    auto& velk = test_support::mock_velk_build(channel);
    velk.components.push_back({"velk-std", HOST});
    velk.components.push_back({"velk-docs", std::nullopt});
    velk.extensions = {{"velk-std", GONE}, {"velk-analysis", HOST}, {"velk-std", OTHER}, {"velk-src", std::nullopt}};
    test_support::write_mock_channel(server_root, channel, server_url);

    cfg = world.build();
    // GoogleTest's ASSERT macros cannot be used in a constructor. A failed install is therefore
    // only recorded, and the test body still runs.
    EXPECT_TRUE(install_toolchain_from_dist(stable(), false));
  }

  // Resolved anew on each call; what the tests change lives on disk, not in this object.
  Toolchain stable() { return toolchain_by_name(*cfg, "stable", false).value(); }
  fs::path prefix() { return stable().path(); }
  // The dist config's components by name, in byte order.
  std::vector<std::string> installed() {
    // value() unwraps the Result and leaves an optional, so a prefix without a dist config gives
    // an empty list. Names carry their target, as in "velk-std-" plus the triple, unless the
    // component has none, as with "velk-src".
    auto config = dist::read_dist_config(dist::InstallPrefix::from(prefix())).value();
    std::vector<std::string> names;
    if (config)
      for (const auto& c : config->components) names.push_back(dist::installer_component_name(c));
    std::ranges::sort(names);
    return names;
  }
  std::vector<Row> rows() { return rows_of(component_rows(stable()).value()); }

  // The members build on one another in this order: server_url needs server_root, which needs
  // world.
  testing::ConfigWorld world;
  fs::path server_root = world.env.root() / "server";
  std::string server_url = "file://" + server_root.string();
  std::unique_ptr<Config> cfg;
};

TEST_F(ToolchainComponentsTest, RowsAreSortedByComponentNotByName) {
  // "analyzer-..." is the renamed package's former name: shown, but sorted
  // as "velk-analysis". Another target's standard library is available by
  // its own build.
  EXPECT_EQ(rows(), (std::vector<Row>{
                        {"tolva-" + HOST, true, true, true},
                        {"analyzer-" + HOST, false, false, true},
                        {"velk-docs", true, true, true},
                        {"velk-src", false, false, true},
                        {"velk-std-" + HOST, true, true, true},
                        {"velk-std-" + GONE, false, false, false},
                        {"velk-std-" + OTHER, false, false, true},
                        {"velkc-" + HOST, true, true, true},
                    }));

  // Without a dist config nothing counts as installed, and nothing can be
  // removed but a required component is still refused as such.
  fs::remove(prefix() / "lib/velklib" / dist::DIST_CONFIG_FILE);
  // The rows still come out, so the list of components does not depend on the dist config; only
  // the installed flag does.
  for (const auto& [name, required, is_installed, available] : rows()) EXPECT_FALSE(is_installed) << name;
  // This extension is offered by the build but not installed, and removal reports it as not
  // contained.
  EXPECT_EQ(toolchain_remove_component(stable(), {"velk-std", OTHER}).error().message(),
            "toolchain '" + STABLE + "' does not contain component 'velk-std' for target '" + OTHER + "'");
  EXPECT_EQ(
      toolchain_remove_component(stable(), {"velkc", HOST}).error().message(),
      "component 'velkc' for target '" + HOST + "' is required for toolchain '" + STABLE + "' and cannot be removed");
}

TEST_F(ToolchainComponentsTest, AddsAndRemovesExtensions) {
  const auto before = installed();
  // Another target's library goes into the same prefix, beside the host's own.
  ASSERT_TRUE(toolchain_add_component(stable(), {"velk-std", OTHER}));
  EXPECT_TRUE(fs::exists(prefix() / "lib/std-other"));
  // Target-independent: asked for with the toolchain's target.
  ASSERT_TRUE(toolchain_add_component(stable(), {"velk-src", HOST}));
  EXPECT_TRUE(fs::exists(prefix() / "src.vk"));
  // Under the former name: added under the new one.
  ASSERT_TRUE(toolchain_add_component(stable(), {"analyzer", HOST}));
  EXPECT_TRUE(fs::exists(prefix() / "bin/analysis"));
  auto after = before;
  // These are the names as recorded, not as asked for: "velk-src" loses the target it was
  // requested with, and "analyzer" appears as "velk-analysis".
  after.insert(after.end(), {"velk-std-" + OTHER, "velk-src", "velk-analysis-" + HOST});
  std::ranges::sort(after);
  EXPECT_EQ(installed(), after);

  // Removal accepts the same spellings as adding: a target for a component that has none, and the
  // former name of a renamed one.
  ASSERT_TRUE(toolchain_remove_component(stable(), {"velk-src", HOST}));
  ASSERT_TRUE(toolchain_remove_component(stable(), {"analyzer", HOST}));
  ASSERT_TRUE(toolchain_remove_component(stable(), {"velk-std", OTHER}));
  EXPECT_FALSE(fs::exists(prefix() / "lib/std-other"));
  EXPECT_FALSE(fs::exists(prefix() / "src.vk"));
  // Equality with the first list shows that the required components were left alone and no added
  // entry stayed behind.
  EXPECT_EQ(installed(), before);
}

TEST_F(ToolchainComponentsTest, RefusalsChangeNothing) {
  const auto before = installed();
  // A required component, also one that serves every target: already
  // there, said on standard error.
  for (const auto& [asked, shown] : std::vector<std::pair<Component, std::string>>{
           {{"velk-std", HOST}, "'velk-std' for target '" + HOST + "'"},
           {{"velk-docs", HOST}, "'velk-docs'"},
       }) {
    // Only the add runs between the start of the capture and finish(). The text is compared whole,
    // so a second message would fail the test.
    test_support::CaptureFd err(2);
    auto added = toolchain_add_component(stable(), asked);
    const std::string text = err.finish();
    // Adding a required component succeeds with a notice, so asking for it again is harmless to a
    // caller; removing it is an error. "velk-docs" is shown without a target although HOST was
    // given, because it has none.
    EXPECT_TRUE(added);
    EXPECT_EQ(text, "component " + shown + " was automatically added because it is required for toolchain '" + STABLE +
                        "'\n");
    EXPECT_EQ(toolchain_remove_component(stable(), asked).error().message(),
              "component " + shown + " is required for toolchain '" + STABLE + "' and cannot be removed");
  }
  // A name that the build does not list is an error, unlike a required one.
  EXPECT_EQ(toolchain_add_component(stable(), {"velk-nothing", HOST}).error().message(),
            "toolchain '" + STABLE + "' does not contain component 'velk-nothing' for target '" + HOST + "'");
  // Not installed.
  EXPECT_EQ(toolchain_remove_component(stable(), {"velk-std", OTHER}).error().message(),
            "toolchain '" + STABLE + "' does not contain component 'velk-std' for target '" + OTHER + "'");
  // Listed by a dist config edited by hand, but not offered by the build.
  EXPECT_EQ(installed(), before);
  // auto copies the list, which is needed because the result it is read from is gone at the end of
  // the statement.
  auto edited = dist::read_dist_config(dist::InstallPrefix::from(prefix())).value()->components;
  edited.push_back({"stray", HOST});
  test_files::put(prefix() / "lib/velklib" / dist::DIST_CONFIG_FILE, dist::dist_config_to_text(edited));
  // An entry in the dist config is not enough: the build must offer the component too, or removal
  // refuses it.
  EXPECT_EQ(toolchain_remove_component(stable(), {"stray", HOST}).error().message(),
            "toolchain '" + STABLE + "' does not contain component 'stray' for target '" + HOST + "'");
}

TEST_F(ToolchainComponentsTest, OnlyInstalledDistributableToolchainsHaveComponents) {
  const fs::path source = world.env.root() / "dev";
  fs::create_directories(source / "bin");
  auto custom = toolchain_by_name(*cfg, "my-dev", false).value();
  // Linking makes "my-dev" an installed toolchain, so its failure below comes from being a custom
  // one and not from being absent.
  ASSERT_TRUE(run_toolchain_install(custom, install_kind::Link{source}));
  // Installed from a legacy channel list: no installed manifest.
  auto legacy = toolchain_by_name(*cfg, "beta", false).value();
  // The directory alone makes this toolchain count as installed; there is no manifest in it to
  // read components from.
  fs::create_directories(legacy.path() / "bin");
  auto missing = toolchain_by_name(*cfg, "nightly", false).value();

  struct Case {
    Toolchain toolchain;
    std::string error;
    std::string cause;
  };
  // Each toolchain fails for its own reason. Only the custom one has a cause, since its name
  // cannot be read as that of a release; an empty cause here means that the error has none.
  const std::vector<Case> cases = {
      {custom, "toolchain 'my-dev' does not support components", "invalid toolchain name: 'my-dev'"},
      {legacy, "toolchain 'beta-" + HOST + "' does not support components", ""},
      {missing, "toolchain 'nightly-" + HOST + "' is not installed", ""},
  };
  // The wrappers give three calls with different signatures one type, so that each toolchain can
  // be tried with each operation.
  const std::vector<std::function<Result<>(const Toolchain&)>> operations = {
      [](const Toolchain& t) -> Result<> {
        // The rows are dropped, as only the error matters here; TRY passes a failure on to the
        // caller.
        TRY(component_rows(t));
        return {};
      },
      [](const Toolchain& t) {
        return toolchain_add_component(t, {"velk-std", OTHER});
      },
      [](const Toolchain& t) {
        return toolchain_remove_component(t, {"velk-std", OTHER});
      },
  };
  for (const auto& c : cases) {
    for (const auto& operation : operations) {
      SCOPED_TRACE(c.error);
      auto failed = operation(c.toolchain);
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().message(), c.error);
      // cause() may be null, which the check below turns into the empty text used in the table.
      const auto* cause = failed.error().cause();
      EXPECT_EQ(cause ? cause->message() : "", c.cause);
    }
  }
  // Checked after all three operations have run: not even the add created a directory for the
  // missing toolchain.
  EXPECT_FALSE(fs::exists(missing.path()));
}

}  // namespace
}  // namespace vizadi
