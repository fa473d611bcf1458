#pragma once
// What the end-to-end tests of the program's own installation, update and
// removal share: the program's world, whose emulated registry lies in its
// temporary root too, on a fixed host triple; and looks at what an
// installation left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "src/cli/self/user_path.h"
#include "src/proxy_tools.h"
#include "tests/support/program_world.h"
#include "tests/support/scoped_env.h"

namespace vizadi::cli::testing {

inline const std::string HOST = "x86_64-pc-windows-msvc";

class SelfTest : public test_support::ProgramWorld {
 protected:
  // The fixed host, no PATH unless a run gives one, and no settings file.
  SelfTest() : ProgramWorld({.host = HOST, .path = std::nullopt, .settings = false}) {}

  test_support::RunResult init(test_support::Run r) const {
    r.name = "vizadi-init";
    return run(std::move(r));
  }
  // The installation the other tests start from.
  void install() const {
    auto r = init({.args = {"-y", "--default-toolchain", "none"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Back to a machine without the program.
  void uninstall_by_hand() const {
    std::filesystem::remove_all(runner.tolva_home());
    std::filesystem::remove_all(runner.vizadi_home());
    std::filesystem::remove(runner.home() / ".vizadi-registry");
  }

  std::filesystem::path bin() const { return runner.tolva_home() / "bin"; }
  std::filesystem::path program() const { return bin() / "vizadi.exe"; }

  // PATH in the emulated registry of the runner's user.
  std::string registry_path() const {
    test_support::ScopedEnv scoped;
    scoped.set("USERPROFILE", runner.home().string());
    auto path = read_user_path();
    if (!path || !*path) ADD_FAILURE() << "PATH in the registry cannot be read";
    return path && *path ? **path : std::string();
  }

  // The program binary and a hard link to it for every tool.
  void expect_installed() const {
    ASSERT_TRUE(std::filesystem::is_regular_file(program()));
    for (const auto& list : {std::span<const ProxyTool>(PROXY_TOOLS), std::span<const ProxyTool>(GUARDED_PROXY_TOOLS)})
      for (const ProxyTool& tool : list)
        EXPECT_TRUE(std::filesystem::equivalent(program(), bin() / (std::string(tool.name) + ".exe"))) << tool.name;
  }

  // Publishes stable for HOST, whose compiler states its version.
  void publish_stable() const { publish(compiler_channel("#!/bin/sh\necho 'velkc 1.2.3 (mock)'\n")); }
};

// Polls until `done` holds, for at most `limit`: for what a process that
// outlives its starter does.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vizadi::cli::testing
