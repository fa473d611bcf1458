// run, which and doc end to end.
#include <signal.h>

#include <string>
#include <vector>

#include "tests/cli/handlers/handler_world.h"

namespace handler_tests {
namespace {

// Drives the run, which and doc commands through the program itself. A test first gives the world
// a toolchain, by linking a custom one or by publishing a mock channel, then starts the program
// and compares its status and its two output streams. vizadi() serves where the arguments are
// enough; run() also takes standard input and an environment. What must or must not have happened
// on disk is checked afterwards.
class RunTest : public HandlerTest {};

using test_files::put;
using test_files::slurp;

TEST_F(RunTest, RunEndsWithTheCommandsStatus) {
  link_custom("dev");
  struct Case {
    Words command;
    std::string input;
    int status;
    std::string out;
  };
  // In the second case the word after the script becomes the shell's $0, so "$@" starts at "a":
  // echo prints "dev a b c --install", and cat then copies the input line.
  const std::vector<Case> cases = {
      {{"velkc", "--version"}, "", 0, "velkc 1.0.0 (mock)\n"},
      // Any program on the tool's PATH, with the toolchain's environment,
      // its arguments as given and this program's standard input.
      {{"sh", "-c", "echo \"$VIZADI_TOOLCHAIN\" \"$@\"; cat", "sh", "a", "b c", "--install"},
       "in\n",
       0,
       "dev a b c --install\nin\n"},
      {{"sh", "-c", "exit 3"}, "", 3, ""},
      // Killed by a signal: 128 + its number.
      {{"sh", "-c", "kill -s USR1 $$"}, "", 128 + SIGUSR1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.back());
    Words args = {"run", "dev"};
    // The command follows the toolchain's name, so the "--install" among its arguments must reach
    // it and not be taken as run's own option.
    args.insert(args.end(), c.command.begin(), c.command.end());
    auto r = run({.args = args, .input = c.input});
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }

  // A program named by its path, as a script in the project is.
  put(runner.root() / "hello.sh", "#!/bin/sh\necho hello \"$1\"\n");
  // A script started by its path needs the execute bit.
  fs::permissions(runner.root() / "hello.sh", fs::perms::owner_all);
  auto r = run({.args = {"run", "dev", "./hello.sh", "you"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "hello you\n");

  // A command that cannot be started has no status of its own, so the program reports the cause
  // and ends with 1.
  r = vizadi({"run", "dev", "nonesuch"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: command failed: 'nonesuch'\ninfo: caused by: No such file or directory (os error 2)\n");
}

TEST_F(RunTest, RunInstallsOnlyWhenAsked) {
  publish(stable_channel());
  auto r = vizadi({"run", "stable", "velkc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: toolchain '" + STABLE + "' is not installed\n");
  // The channel is published and could be had, so a missing directory shows that nothing was
  // fetched.
  EXPECT_FALSE(fs::exists(toolchain_dir(STABLE)));

  r = vizadi({"run", "--install", "stable", "velkc", "--version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "velkc 1.0.0 (mock)\n");
}

TEST_F(RunTest, WhichLooksInTheToolchainsBinOnly) {
  // Without any toolchain there is no bin directory to name, so this error holds no path, unlike
  // those below.
  auto r = vizadi({"which", "velkc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: binary not found\n");

  link_custom("dev");
  set_settings("default_toolchain = \"dev\"\n");
  const fs::path bin = toolchain_dir("dev") / "bin";
  r = vizadi({"which", "velkc"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, (bin / "velkc.exe").string() + "\n");
  // The suffix is always added; PATH is not searched.
  for (const std::string tool : {"velkc.exe", "sh"}) {
    // "velkc.exe" is looked for as "velkc.exe.exe", which misses although velkc.exe is there.
    r = vizadi({"which", tool});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: not a file: '" + (bin / (tool + ".exe")).string() + "'\n");
  }
}

TEST_F(RunTest, DocPath) {
  link_custom("dev");
  set_settings("default_toolchain = \"dev\"\n");
  // make_source creates no share directory, so these pages do not exist: --path prints where a
  // page would be without looking for it.
  const fs::path html = toolchain_dir("dev") / "share/doc/velk/html";
  EXPECT_EQ(vizadi({"doc", "--path"}).out, (html / "index.html").string() + "\n");
  EXPECT_EQ(vizadi({"doc", "--path", "--error-codes"}).out, (html / "error-codes/index.html").string() + "\n");

  // The toolchain's own directory is looked for, though.
  auto r = vizadi({"doc", "--path", "--toolchain", "nothere"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: not a directory: '" + toolchain_dir("nothere").string() + "'\n");
}

// The opener gets the page as its one argument, never through a shell,
// whatever the path holds.
TEST_F(RunTest, DocOpensThePageWithTheOpener) {
  // Had a shell expanded this name, either form of command substitution would have created the
  // file "pwned".
  const std::string name = "dev $(touch pwned); `touch pwned` 'it\"s";
  link_custom(name);
  const fs::path openers = runner.root() / "openers";
  const fs::path record = runner.root() / "opened";
  put(openers / "xdg-open",
      "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() + "'\nexit \"${OPENER_EXIT:-0}\"\n");
  fs::permissions(openers / "xdg-open", fs::perms(0755));
  const std::string path = openers.string() + ":/usr/bin:/bin";

  auto r = run({.args = {"doc", "--toolchain", name, "--std"}, .env = {{"PATH", path}}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(record), "1\n" + (toolchain_dir(name) / "share/doc/velk/html/std/index.html").string() + "\n");
  EXPECT_FALSE(fs::exists(runner.root() / "pwned"));

  // An opener that fails, or none at all: no cause to tell.
  for (const auto& env : std::vector<std::map<std::string, std::optional<std::string>>>{
           {{"PATH", path}, {"OPENER_EXIT", "4"}}, {{"PATH", "/usr/bin:/bin"}}}) {
    r = run({.args = {"doc", "--toolchain", name}, .env = env});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: no browser installed\n");
  }
}

}  // namespace
}  // namespace handler_tests
