// A proxy whose tool file is missing while another run holds the
// toolchain's lock (an update replacing the component) waits for that run
// and tries once more; without such a run it fails at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/lock.h"
#include "src/dist/prefix.h"
#include "src/dist/prefix_lock.h"
#include "tests/cli/handlers/handler_world.h"

namespace handler_tests {
namespace {

using namespace std::chrono_literals;
using test_support::RunResult;

const std::string TOOL = "#!/bin/sh\necho \"velkc for $VIZADI_TOOLCHAIN\"\n";

class ProxyWaitTest : public HandlerTest {
 protected:
  ProxyWaitTest() {
    set_settings("default_toolchain = \"dev\"\n");
    fs::create_directories(tool.parent_path());
    fs::create_directories(runner.vizadi_home() / "tmp");
  }

  void put_tool(const std::string& script) const { ProgramWorld::put_tool("dev", "velkc.exe", script); }

  const fs::path tool = toolchain_dir("dev") / "bin/velkc.exe";
  const fs::path lock_file = vizadi::dist::prefix_lock_file(vizadi::dist::InstallPrefix::from(toolchain_dir("dev")),
                                                            runner.vizadi_home() / "tmp");
};

TEST_F(ProxyWaitTest, AMissingToolWaitsForTheRunThatHoldsTheToolchain) {
  run({.name = "velkc"});  // links the program's name before the thread starts
  struct Case {
    std::string what;
    std::optional<std::string> before;  // the tool file while the lock is held; none: missing
    bool locked;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"missing, locked", std::nullopt, true, true},
      // The file is there, its interpreter is not: the exec finds nothing.
      {"not startable, locked", "#!/nonexistent/sh\n", true, true},
      {"missing, not locked", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(tool);
    if (c.before) put_tool(*c.before);
    std::optional<platform::LockFile> held;
    if (c.locked) held.emplace(platform::lock_file(lock_file).value());
    auto proxy = std::async(std::launch::async, [&] { return run({.name = "velkc"}); });
    if (c.locked) {
      // The other run finishes its change and lets the lock go.
      std::this_thread::sleep_for(500ms);
      put_tool(TOOL);
      held.reset();
    }
    const RunResult r = proxy.get();
    if (c.runs) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "velkc for dev\n");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "error: command failed: 'velkc'\ninfo: caused by: No such file or directory (os error 2)\n");
    }
    // The lock is never taken over: nothing is left behind.
    EXPECT_FALSE(fs::exists(lock_file));
  }
}

}  // namespace
}  // namespace handler_tests
