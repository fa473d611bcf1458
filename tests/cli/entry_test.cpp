// The program end to end: mode dispatch by program name, the recursion
// guard, the error report and its backtrace rule, styling on a console,
// what a start loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/cli/command_line/cli_parser.h"
#include "src/cli/command_line/vizadi_cli.h"
#include "tests/support/runner.h"

namespace {

using test_support::Run;
using test_support::Runner;

// The main command set without a command: its help, as a usage error.
std::string main_set() {
  const std::vector<std::string> bare = {"vizadi"};
  return vizadi::cli::parse(vizadi::cli::build_vizadi_cli(), bare).error().text;
}
// The installer refuses the host that every run detects here.
const std::string installer =
    "error: Pre-checks for host and toolchain failed: Provided host 'x86_64' did not specify an operating system\n"
    "If you are unsure of suitable values, the 'stable' toolchain is the default.\n"
    "Valid host triples look something like: x86_64\n";
const std::string uninstall =
    "error: this copy of vizadi only finishes `vizadi self uninstall`, which starts it; it did nothing\n";
// What the proxy says in a world without toolchains.
const std::string proxy = "error: no default toolchain configured\n";
const std::string no_exe_name = "error: couldn't determine self executable name\n";
const std::string recursion = "error: infinite recursion detected\n";

struct DispatchCase {
  std::string name;                  // file name started
  std::optional<std::string> argv0;  // argument zero, when not the file's path
  std::string err;
};

TEST(Dispatch, ByProgramName) {
  const std::vector<DispatchCase> cases = {
      {"vizadi", {}, main_set()},
      {"vizadi.exe", {}, main_set()},
      {"vizadi", "vizadi", main_set()},
      {"vizadi", "some/dir/vizadi.exe", main_set()},
      {"vizadi", "./vizadi/.", main_set()},
      {"vizadi-init", {}, installer},
      {"vizadi-init (1).exe", {}, installer},
      {"vizadi-initializer", {}, installer},
      {"vizadi-setup", {}, installer},
      {"vizadi-setup64.exe", {}, installer},
      {"vizadi-gc-", {}, uninstall},
      {"vizadi-gc-2f3a.exe", {}, uninstall},
      {"velkc", {}, proxy},
      {"tolva.exe", {}, proxy},
      {"Vizadi", {}, proxy},
      {"VIZADI.exe", {}, proxy},
      {"vizadi-gc", {}, proxy},
      {"vizadi-", {}, proxy},
      {"vizadi.exe.exe", {}, proxy},
      {".vizadi", {}, proxy},
      {"vizadi", "", no_exe_name},
      {"vizadi", "/", no_exe_name},
      {"vizadi", "bin/..", no_exe_name},
      {"vizadi", "bin/vizadi-\xff", no_exe_name},
  };
  Runner runner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " as " + c.argv0.value_or("its path"));
    auto r = runner.run({.name = c.name, .argv0 = c.argv0, .env = {{"VIZADI_OVERRIDE_HOST_TRIPLE", "x86_64"}}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Dispatch, RecursionCount) {
  struct Case {
    std::optional<std::string> count;
    bool refused;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {"0", false},
      {"5", false},
      {"+5", false},
      {"6", true},
      {"+6", true},
      {"06", true},
      {"4294967295", true},
      {"", false},
      {"+", false},
      {"++6", false},
      {"-1", false},
      {"-6", false},
      {" 6", false},
      {"6 ", false},
      {"six", false},
      {"6x", false},
      {"4294967296", false},
      {"99999999999999999999", false},
  };
  Runner runner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count.value_or("(unset)"));
    for (const char* name : {"vizadi", "velkc"}) {
      auto r = runner.run({.name = name, .env = {{"VELK_RECURSION_COUNT", c.count}}});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, c.refused ? recursion : std::string(name) == "vizadi" ? main_set() : proxy);
    }
  }
}

// Whether the report shows a backtrace: only when one was captured
// (VELK_BACKTRACE set and not "0") and VELK_BACKTRACE is "1" or -v or
// --verbose is among the arguments, argument zero included.
TEST(ErrorReport, BacktraceRule) {
  struct Case {
    std::optional<std::string> velk_backtrace;
    std::vector<std::string> args;
    std::optional<std::string> argv0;
    bool shown;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, false},
      {{}, {"-v"}, {}, false},  // nothing captured
      {"0", {"--verbose"}, {}, false},
      {"1", {}, {}, true},
      {"full", {}, {}, false},
      {"full", {"-v"}, {}, true},
      {"full", {"x", "--verbose"}, {}, true},
      {"full", {"-vv"}, {}, false},
      {"full", {"--verbose=1"}, {}, false},
      {"full", {}, "-v", true},
  };
  Runner runner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.velk_backtrace.value_or("(unset)") + " " + (c.args.empty() ? "" : c.args.back()));
    auto r =
        runner.run({.name = "velkc", .args = c.args, .argv0 = c.argv0, .env = {{"VELK_BACKTRACE", c.velk_backtrace}}});
    EXPECT_EQ(r.exit_code, 1);
    if (c.shown) {
      EXPECT_EQ(r.err, proxy + "info: backtrace:\n");
      ASSERT_GT(r.out.size(), 2u);
      EXPECT_EQ(r.out.front(), '\n');
      EXPECT_TRUE(r.out.ends_with("\n\n")) << r.out;
    } else {
      EXPECT_EQ(r.err, proxy);
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(ErrorReport, StyledOnlyOnAConsole) {
  Runner runner;
  auto on_console = runner.run({.name = "velkc", .stderr_console = true});
  EXPECT_EQ(on_console.exit_code, 1);
  EXPECT_EQ(on_console.console, "\x1b[91m\x1b[1merror: \x1b[0mno default toolchain configured\n");
  EXPECT_EQ(on_console.err, "");

  // Standard output a console, standard error a pipe: plain.
  auto off_console = runner.run({.name = "velkc", .stdout_console = true});
  EXPECT_EQ(off_console.err, proxy);
  EXPECT_EQ(off_console.console, "");
}

// Every start, the proxy's above all, loads the C library and no more: the
// network and archive libraries come with the network module, at its first
// use, and the C++ runtime is linked in (the sanitizers' needs the shared
// one). Where the program is a static front, the proxy loads nothing
// (Front.LoadsNothingAtItsStart) and this holds for the inner program that
// it hands every other run to.
TEST(Startup, LoadsNeitherNetworkNorArchiveLibraries) {
  Runner runner;
#ifdef VIZADI_HAS_FRONT
  const std::string name = "vizadi";
#else
  const std::string name = "velkc";
#endif
  auto r = runner.run({.name = name, .env = {{"LD_TRACE_LOADED_OBJECTS", "1"}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  for (const char* library : {"libcurl", "libcpp-httplib", "libssl", "libcrypto", "libarchive", "libfmt", "libtoml"})
    EXPECT_EQ(r.out.find(library), std::string::npos) << r.out;
#ifndef __SANITIZE_ADDRESS__
  EXPECT_EQ(r.out.find("libstdc++"), std::string::npos) << r.out;
#endif
}

}  // namespace
