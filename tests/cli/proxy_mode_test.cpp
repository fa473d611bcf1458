// The proxy end to end: the built program started under a tool's name runs
// that tool from the toolchain that applies, in its own process. Tools are
// small shell scripts in toolchains made by hand or installed from a mock
// distribution behind file: URLs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "src/dist/names.h"
#include "tests/dist/component/prefix_fixture.h"
#include "tests/support/program_world.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::put;
using test_files::slurp;
using test_support::RunResult;

const std::string HOST(vizadi::dist::BUILD_TRIPLE);
const std::string STABLE = "stable-" + HOST;

// A tool that says what it is, where it runs and with what, then ends as
// its environment asks: with TOOL_EXIT, killed by TOOL_SIGNAL, or, with
// TOOL_PID_FILE, sleeping after it has written its process id there.
const std::string TOOL = R"(#!/bin/sh
echo "$0 for $VIZADI_TOOLCHAIN:" "$@"
if [ -n "$TOOL_PID_FILE" ]; then echo $$ > "$TOOL_PID_FILE.new"; mv "$TOOL_PID_FILE.new" "$TOOL_PID_FILE"; exec sleep 60; fi
if [ -n "$TOOL_SIGNAL" ]; then kill -s "$TOOL_SIGNAL" $$; fi
exit "${TOOL_EXIT:-0}"
)";

class ProxyTest : public test_support::ProgramWorld {
 protected:
  void set_default(const std::string& name) const { set_settings("default_toolchain = \"" + name + "\"\n"); }
  // Publishes stable, whose velkc is the tool script.
  void publish_stable() const { publish(compiler_channel(TOOL)); }
};

TEST_F(ProxyTest, TheToolsStatusIsTheCallers) {
  const fs::path velkc = put_tool("dev", "velkc.exe", TOOL);
  set_default("dev");
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    std::optional<int> exit_code;
    std::optional<int> signal;
  };
  const std::vector<Case> cases = {
      {{}, 0, std::nullopt},
      {{{"TOOL_EXIT", "7"}}, 7, std::nullopt},
      {{{"TOOL_SIGNAL", "USR1"}}, std::nullopt, SIGUSR1},
  };
  for (const auto& c : cases) {
    auto r = run({.name = "velkc", .args = {"a-b+c", "+beta", "\xff"}, .env = c.env});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.out, velkc.string() + " for dev: a-b+c +beta \xff\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ProxyTest, PlusToolchain) {
  put_tool("dev", "velkc.exe", TOOL);
  publish_stable();
  auto r = run({.name = "velkc", .args = {"+dev", "--version"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, toolchain_dir("dev").string() + "/bin/velkc.exe for dev: --version\n");

  // Not installed: named, never installed on the fly.
  r = run({.name = "velkc", .args = {"+stable", "--version"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: toolchain '" + STABLE + "' is not installed\n");
  EXPECT_FALSE(fs::exists(toolchain_dir(STABLE)));

  // A lone "+" names the empty toolchain, which cannot be.
  r = run({.name = "velkc", .args = {"+"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: invalid toolchain name: ''\n");
}

TEST_F(ProxyTest, Failures) {
  put_tool("dev", "velkc.exe", "not executable");
  fs::permissions(toolchain_dir("dev") / "bin/velkc.exe", fs::perms(0644));
  set_default("dev");
  struct Case {
    std::string name;
    std::string err;
    std::string settings = "";  // replaces the settings file
  };
  const std::vector<Case> cases = {
      {"velkc", "error: command failed: 'velkc'\ninfo: caused by: Permission denied (os error 13)\n"},
      {"velkc.\xff", "error: couldn't determine self executable name\n"},
      {"velkc", "error: vizadi's metadata is out of date. run `vizadi self upgrade-data`\n", "version = \"2\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    if (!c.settings.empty()) put(settings_file(), c.settings);
    auto r = run({.name = c.name});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// The installer a self-update left behind goes before anything else.
TEST_F(ProxyTest, RemovesTheLeftOverUpdater) {
  put_tool("dev", "velkc.exe", TOOL);
  set_default("dev");
  const fs::path updater = runner.tolva_home() / "bin/vizadi-init.exe";
  put(updater, "old installer");
  auto r = run({.name = "velkc"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(fs::exists(updater));

  fs::create_directories(updater / "sub");
  r = run({.name = "velkc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: could not remove 'setup' file: '" + updater.string() + "'\ninfo: caused by: "))
      << r.err;
}

// A tool missing from its toolchain is looked for on PATH, where the
// proxy's own link under the tool's name starts the proxy again: the chain
// ends at the recursion limit, also from a negative inherited count.
TEST_F(ProxyTest, RecursionStopsAtTheLimit) {
  put_tool("dev", "velkc.exe", TOOL);
  set_default("dev");
  fs::create_directories(runner.tolva_home() / "bin");
  fs::create_hard_link(VIZADI_BINARY, runner.tolva_home() / "bin/velkfmt.exe");
  for (const char* count : {"", "-2147483648"}) {
    SCOPED_TRACE(count);
    auto r = run({.name = "velkfmt", .env = {{"VELK_RECURSION_COUNT", count}}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: 'velkfmt.exe' is not installed for the toolchain 'dev'\n"
              "To install, run `vizadi component add velkfmt`\n");
  }
}

TEST_F(ProxyTest, OverrideFileInstallsItsToolchainFirst) {
  publish_stable();
  const fs::path project = runner.root() / "project";
  put(project / "velk-toolchain", "stable\n");
  fs::create_directories(project / "src");
  auto r = run({.name = "velkc", .args = {"build"}, .cwd = project / "src"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, toolchain_dir(STABLE).string() + "/bin/velkc.exe for " + STABLE + ": build\n");
  EXPECT_NE(r.err.find("installing component 'velkc'"), std::string::npos) << r.err;

  // Installed now: it just runs.
  r = run({.name = "velkc", .cwd = project});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

// An install downloads, checks and unpacks in the network module, which the
// program loads from its own bytes at the first download: with either back
// end.
TEST_F(ProxyTest, InstallsThroughTheNetworkModuleWithEitherBackEnd) {
  publish_stable();
  const fs::path project = runner.root() / "project";
  put(project / "velk-toolchain", "stable\n");
  for (bool curl : {false, true}) {
    SCOPED_TRACE(curl ? "libcurl" : "http client");
    fs::remove_all(toolchain_dir(STABLE));
    fs::remove_all(runner.vizadi_home() / "update-hashes");
    fs::remove_all(runner.vizadi_home() / "downloads");
    test_support::Run r{.name = "velkc", .cwd = project};
    if (curl) r.env["VIZADI_USE_CURL"] = "1";
    auto result = run(r);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, toolchain_dir(STABLE).string() + "/bin/velkc.exe for " + STABLE + ":\n");
  }
}

// Parallel builds start many proxies at once in a project whose toolchain
// is missing: one installs it, the others wait and use it.
TEST_F(ProxyTest, ProxiesStartedTogetherInstallOnce) {
  publish_stable();
  const fs::path project = runner.root() / "project";
  put(project / "velk-toolchain", "stable\n");
  run({.name = "velkc", .args = {"+stable"}});  // links the program's name before the threads start
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(toolchain_dir(STABLE));
    fs::remove_all(runner.vizadi_home() / "update-hashes");
    std::vector<std::future<RunResult>> runs;
    for (int i = 0; i < 2; ++i)
      runs.push_back(std::async(std::launch::async, [&] { return run({.name = "velkc", .cwd = project}); }));
    int installs = 0;
    for (auto& f : runs) {
      auto r = f.get();
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, toolchain_dir(STABLE).string() + "/bin/velkc.exe for " + STABLE + ":\n");
      if (r.err.find("installing component 'velkc'") != std::string::npos) ++installs;
    }
    EXPECT_EQ(installs, 1);
    // The lock lies elsewhere: a listing of the toolchains sees only them.
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(toolchain_dir(STABLE).parent_path()))
      listed.push_back(entry.path().filename().string());
    EXPECT_EQ(listed, std::vector<std::string>{STABLE});
  }
}

TEST_F(ProxyTest, CustomToolchainBorrowsAChannelsPackageManager) {
  put_tool("dev", "velkc.exe", TOOL);
  put_tool("beta-" + HOST, "tolva.exe", TOOL);
  put_tool("stable-" + HOST, "tolva.exe", TOOL);
  const std::string fallback = (runner.vizadi_home() / "fallback/tolva.exe").string();
  auto r = run({.name = "tolva", .args = {"+dev", "build"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fallback + " for dev: build\n");

  set_default("dev");
  r = run({.name = "tolva.exe", .args = {"test"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fallback + " for dev: test\n");
}

// The proxy becomes its tool: the process the caller started is the tool,
// so killing it ends the tool, and the caller sees that signal.
TEST_F(ProxyTest, TheToolRunsInTheProxysProcess) {
  put_tool("dev", "velkc.exe", TOOL);
  set_default("dev");
  const fs::path pid_file = runner.root() / "tool.pid";
  auto running = std::async(std::launch::async, [&] {
    return run({.name = "velkc", .env = {{"TOOL_PID_FILE", pid_file.string()}}, .timeout = std::chrono::seconds(30)});
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(pid_file));
  const pid_t tool = std::stoi(slurp(pid_file));
  ASSERT_EQ(::kill(tool, SIGKILL), 0);
  auto r = running.get();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL) << "the process the runner started was the tool";
}

// A transaction on an installed prefix that breaks off inside: the
// program's own path to the end of a run for a panic, or a kill.
class BrokenTransactionTest : public ProxyTest {
 protected:
  BrokenTransactionTest() {
    publish_stable();
    EXPECT_EQ(run({.name = "velkc", .env = {{"VIZADI_TOOLCHAIN", "stable"}}}).exit_code, 0);
    before = component_tests::snapshot(prefix);
    EXPECT_TRUE(before.contains("bin/velkc.exe"));
  }

  platform::Output break_transaction(const char* how) const {
    auto child = platform::spawn(platform::Command(BREAK_TRANSACTION)
                                     .arg(how)
                                     .arg(prefix.string())
                                     .arg((runner.vizadi_home() / "tmp").string())
                                     .set_stderr(platform::Stdio::Pipe));
    EXPECT_TRUE(child);
    auto out = child->wait_with_output(std::chrono::seconds(30));
    EXPECT_TRUE(out && out->status);
    return std::move(*out);
  }

  fs::path prefix = toolchain_dir(STABLE);
  component_tests::Tree before;
};

// An internal failure ends the run with status 101 once the open
// transaction has rolled the prefix back.
TEST_F(BrokenTransactionTest, PanicLeavesThePrefixAsItWas) {
  auto out = break_transaction("panic");
  EXPECT_EQ(out.status, 101);
  EXPECT_EQ(out.err, "assertion failed: the impossible happened mid-install\n");
  EXPECT_EQ(component_tests::snapshot(prefix), before);
}

// What a killed run left is finished before a tool runs from the prefix.
TEST_F(BrokenTransactionTest, TheProxyRecoversAKilledChangeFirst) {
  auto out = break_transaction("kill");
  EXPECT_EQ(out.status, 128 + SIGKILL);
  EXPECT_NE(component_tests::snapshot(prefix), before);

  auto r = run({.name = "velkc", .args = {"build"}, .env = {{"VIZADI_TOOLCHAIN", "stable"}}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "warning: the last change to '" + prefix.string() + "' was interrupted; rolling it back\n");
  EXPECT_EQ(r.out, prefix.string() + "/bin/velkc.exe for " + STABLE + ": build\n");
  EXPECT_EQ(component_tests::snapshot(prefix), before);
}

}  // namespace
