#pragma once
// The main command set end to end: the built program run in a world of its
// own, with a mock distribution behind file: URLs and custom toolchains of
// the user's made by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/dist/names.h"
#include "tests/support/mock_dist.h"
#include "tests/support/runner.h"
#include "tests/support/text_files.h"

namespace handler_tests {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

inline const std::string HOST(vizadi::dist::kBuildTriple);
inline const std::string STABLE = "stable-" + HOST;
inline const std::string OTHER = "x86_64-pc-windows-msvc";
inline const std::string GONE = "wasm32-unknown-unknown";  // listed, never published
// A compiler that reports its version, as the update summary and show ask.
inline const std::string VELKC = "#!/bin/sh\necho 'velkc 1.0.0 (mock)'\n";

class HandlerTest : public ::testing::Test {
 protected:
  HandlerTest() { set_settings(""); }
  // The world below `scratch`, not the temporary folder.
  explicit HandlerTest(const fs::path& scratch) : runner(scratch) { set_settings(""); }

  fs::path toolchain_dir(const std::string& name) const { return runner.vizadi_home() / "toolchains" / name; }
  fs::path settings_file() const { return runner.vizadi_home() / "settings.toml"; }
  // The settings file: the current version and these TOML lines.
  void set_settings(const std::string& lines) const {
    test_files::put(settings_file(), "version = \"12\"\n" + lines);
  }
  // A directory that can be linked as a toolchain: lib, and bin with a
  // compiler that reports its version.
  fs::path make_source(const fs::path& dir) const {
    fs::create_directories(dir / "lib");
    test_files::put(dir / "bin/velkc.exe", VELKC);
    fs::permissions(dir / "bin/velkc.exe", fs::perms(0755));
    return dir;
  }
  // A custom toolchain linked to a new source directory, as `toolchain link`
  // leaves it.
  void link_custom(const std::string& name) const {
    const fs::path source = make_source(runner.root() / "sources" / name);
    fs::create_directories(toolchain_dir(name).parent_path());
    fs::create_directory_symlink(source, toolchain_dir(name));
  }

  // "stable" for the host, its compiler the reporting one.
  static test_support::MockChannel stable_channel() {
    return test_support::mock_toolchain("stable", "2024-05-01", HOST, {{"bin/velkc.exe", VELKC, 0755}});
  }
  // stable_channel with the host's standard library required, and as
  // extensions the standard library of OTHER and GONE (not available) and
  // the target-less sources.
  static test_support::MockChannel std_channel() {
    auto channel = stable_channel();
    channel.packages.push_back({.name = "velk-std",
                                .version = "1.0.0",
                                .builds = {{.target = HOST, .files = {{"lib/std-host", ""}}},
                                           {.target = OTHER, .files = {{"lib/std-other", ""}}},
                                           {.target = GONE, .available = false}}});
    channel.packages.push_back({.name = "velk-src", .version = "1.0.0", .builds = {{.target = "*"}}});
    auto& velk = test_support::mock_velk_build(channel);
    velk.components.push_back({"velk-std", HOST});
    velk.extensions = {{"velk-std", OTHER}, {"velk-std", GONE}, {"velk-src", std::nullopt}};
    return channel;
  }
  void publish(const test_support::MockChannel& channel) const {
    test_support::write_mock_channel(server_root, channel, server_url);
  }

  // With a PATH for the tools' scripts and the mock distribution.
  test_support::RunResult run(test_support::Run r) const {
    r.env.try_emplace("PATH", "/usr/bin:/bin");
    r.env.try_emplace("VIZADI_DIST_SERVER", server_url);
    return runner.run(r);
  }
  test_support::RunResult vizadi(Words args, std::optional<fs::path> cwd = std::nullopt) const {
    return run({.args = std::move(args), .cwd = std::move(cwd)});
  }
  // Runs a command that must succeed.
  void ok(Words args) const {
    auto r = vizadi(args);
    EXPECT_EQ(r.exit_code, 0) << args.front() << ": " << r.err;
  }

  test_support::Runner runner;
  fs::path server_root = runner.root() / "server";
  std::string server_url = "file://" + server_root.string();
};

}  // namespace handler_tests
