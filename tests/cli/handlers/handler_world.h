#pragma once
// The main command set end to end: the program's world with a mock
// distribution behind file: URLs, and custom toolchains of the user's made
// by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "src/dist/names.h"
#include "tests/support/mock_dist.h"
#include "tests/support/program_world.h"
#include "tests/support/text_files.h"

namespace handler_tests {

namespace fs = std::filesystem;
using test_support::Words;

inline const std::string HOST(vizadi::dist::BUILD_TRIPLE);
inline const std::string STABLE = "stable-" + HOST;
inline const std::string OTHER = "x86_64-pc-windows-msvc";
inline const std::string GONE = "wasm32-unknown-unknown";  // listed, never published
// A compiler that reports its version, as the update summary and show ask.
inline const std::string VELKC = "#!/bin/sh\necho 'velkc 1.0.0 (mock)'\n";

class HandlerTest : public test_support::ProgramWorld {
 protected:
  using ProgramWorld::ProgramWorld;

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
  test_support::MockChannel stable_channel() const { return compiler_channel(VELKC); }
  // stable_channel with the host's standard library required, and as
  // extensions the standard library of OTHER and GONE (not available) and
  // the target-less sources.
  test_support::MockChannel std_channel() const {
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
};

}  // namespace handler_tests
