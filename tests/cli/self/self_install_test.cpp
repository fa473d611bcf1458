// The installer end to end: the built program started as vizadi-init, with
// every home and the emulated registry inside the runner's root.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/cli/self/installer_texts.h"
#include "tests/cli/fake_terminal.h"
#include "tests/cli/self/self_fixture.h"
#include "tests/support/text_files.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using test_files::put;
using test_files::slurp;
using testing::HOST;
using testing::shown_markdown;

constexpr std::string_view HOME_TEXT = "%USERPROFILE%\\.tolva";
constexpr std::string_view NO_BUILD_TOOLS = "warning: installing msvc toolchain without its prerequisites\n";
constexpr std::string_view MENU =
    "\n"
    "1) Proceed with installation (default)\n"
    "2) Customize installation\n"
    "3) Cancel installation\n"
    ">";
constexpr std::string_view PRESS_ENTER = "\nPress the Enter key to continue.\n";

class SelfInstall : public testing::SelfTest {
 protected:
  fs::path settings() const { return runner.vizadi_home() / "settings.toml"; }
  // A folder on PATH holding an executable `file`.
  std::string path_with(const fs::path& dir, const std::string& file) const {
    put(dir / file, "#!/bin/sh\n");
    fs::permissions(dir / file, fs::perms(0755));
    return dir.string();
  }
};

TEST_F(SelfInstall, NoPromptWithoutToolchain) {
  struct Case {
    std::vector<std::string> args;
    bool modifies_path;
  };
  for (const auto& c : std::vector<Case>{{{"-y", "--default-toolchain", "none", "--no-modify-path"}, false},
                                         {{"-y", "--default-toolchain", "none"}, true}}) {
    SCOPED_TRACE(c.modifies_path);
    uninstall_by_hand();
    auto r = init({.args = c.args});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, std::string(NO_BUILD_TOOLS) + "info: skipping toolchain installation\n");
    EXPECT_EQ(r.out, "\n" + shown_markdown(closing_text(HOME_TEXT, !c.modifies_path)));
    expect_installed();
    EXPECT_EQ(registry_path(), c.modifies_path ? bin().string() : "");
    EXPECT_EQ(slurp(settings()), "version = \"12\"\n\n[overrides]\n");
  }
}

TEST_F(SelfInstall, NoPromptInstallsTheFirstToolchain) {
  publish_stable();
  // A compiler on PATH satisfies the build-tools check.
  const std::string path = path_with(runner.root() / "msvc", "cl.exe");
  auto r = init({.args = {"-y"}, .env = {{"PATH", path}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\n  stable installed - velkc 1.2.3 (mock)\n\n" + shown_markdown(closing_text(HOME_TEXT, false)));
  EXPECT_TRUE(r.err.ends_with("info: default toolchain set to 'stable'\n")) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_directory(runner.vizadi_home() / "toolchains" / ("stable-" + HOST)));
  const std::string configured = slurp(settings());
  EXPECT_NE(configured.find("default_host_triple = \"" + HOST + "\""), std::string::npos) << configured;
  EXPECT_NE(configured.find("default_toolchain = \"stable\""), std::string::npos) << configured;
  expect_installed();

  // Once a default is configured, another host and toolchain change nothing.
  r = init({.args = {"-y", "--default-host", "i686-pc-windows-gnu", "--default-toolchain", "beta"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "info: updating existing vizadi installation\n");
  EXPECT_TRUE(r.out.starts_with("\n\nVelk is installed now. Great!\n")) << r.out;
  EXPECT_EQ(slurp(settings()), configured);
}

TEST_F(SelfInstall, MenuAnsweredOnStandardInput) {
  const auto welcome = [&](bool no_modify_path) { return shown_markdown(welcome_text(bin(), no_modify_path)); };
  const auto options = [](std::string_view toolchain, bool no_modify_path) {
    return shown_markdown(options_text(HOST, toolchain, no_modify_path)) + std::string(MENU) + "\n";
  };
  const std::string closing = "\n" + shown_markdown(closing_text(HOME_TEXT, true)) + std::string(PRESS_ENTER);
  const std::string customizing =
      "I'm going to ask you the value of each of these installation options.\n"
      "You may simply press the Enter key to leave unchanged.\n\n"
      "Default host triple?\n\n"
      "Default toolchain? (stable/beta/nightly/none)\n\n"
      "Modify PATH variable? (y/n)\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    bool installed;
  };
  const std::vector<Case> cases = {
      {"proceed",
       {"--default-toolchain", "none", "--no-modify-path"},
       "\n\n",
       welcome(true) + options("none", true) + closing,
       "info: skipping toolchain installation\n",
       true},
      // The customised options are the ones installed: with stable kept, the
      // install would fail, as no channel is published.
      {"customize",
       {},
       "2\n\nnone\nn\n1\n\n",
       welcome(false) + options("stable", false) + customizing + options("none", true) + closing,
       "info: skipping toolchain installation\n",
       true},
      {"capitalised words keep the choice",
       {"--default-toolchain", "none"},
       "2\n\n\nNo\n3\n",
       welcome(false) + options("none", false) + customizing + options("none", false),
       "info: aborting installation\n",
       false},
      {"cancel", {}, "3\n", welcome(false) + options("stable", false), "info: aborting installation\n", false},
      {"only exact answers proceed",
       {},
       " 1\n",
       welcome(false) + options("stable", false),
       "info: aborting installation\n",
       false},
      {"no answer",
       {},
       "",
       welcome(false) + shown_markdown(options_text(HOST, "stable", false)) + std::string(MENU),
       "error: unable to read from stdin for confirmation\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uninstall_by_hand();
    auto r = init({.args = c.args, .env = {{"VIZADI_INIT_SKIP_MSVC_CHECK", ""}}, .input = c.input});
    EXPECT_EQ(r.exit_code, c.err.starts_with("error") ? 1 : 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs::exists(program()), c.installed);
    if (c.installed) {
      EXPECT_EQ(registry_path(), "");
      expect_installed();
    }
  }
}

TEST_F(SelfInstall, BuildToolsQuestion) {
  // An msvc host without the compiler asks; a no stops before anything else.
  auto r = init({.input = "n\n"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, shown_markdown(build_tools_text()) + "\nContinue? (Y/n) \n");
  EXPECT_EQ(r.err, "info: aborting installation\n");
  EXPECT_FALSE(fs::exists(runner.tolva_home()));

  // A yes goes on to the welcome; a GNU host is never asked.
  r = init({.input = "\n3\n"});
  EXPECT_TRUE(r.out.starts_with(shown_markdown(build_tools_text()) + "\nContinue? (Y/n) \n\nWelcome to Velk!"))
      << r.out;
  r = init({.args = {"--default-host", "x86_64-pc-windows-gnu"}, .input = "3\n"});
  EXPECT_TRUE(r.out.starts_with("\nWelcome to Velk!")) << r.out;
  EXPECT_EQ(r.err, "info: aborting installation\n");
}

TEST_F(SelfInstall, RefusalsBeforeAnythingIsWritten) {
  const std::string pre_check_tail =
      "If you are unsure of suitable values, the 'stable' toolchain is the default.\n"
      "Valid host triples look something like: " +
      HOST + "\n";
  const fs::path velk = runner.root() / "velk" / "bin";
  const std::string velk_error =
      "error: it looks like you have an existing installation of Velk at:\n"
      "error: " +
      velk.string() +
      "\n"
      "error: vizadi cannot be installed alongside Velk. Please uninstall first\n"
      "error: if this is what you want, restart the installation with `-y'\n"
      "error: cannot install while Velk is installed\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"host without a system",
       {"-y", "--default-host", "x86_64"},
       {},
       "error: Pre-checks for host and toolchain failed: Provided host 'x86_64' did not specify an operating "
       "system\n" +
           pre_check_tail},
      {"unknown toolchain",
       {"-y", "--default-toolchain", "fast"},
       {},
       "error: Pre-checks for host and toolchain failed: invalid toolchain name: 'fast'\n" + pre_check_tail},
      {"compiler on PATH", {}, {{"PATH", path_with(velk, "velkc.exe")}}, velk_error},
      {"not skipped but by yes", {}, {{"PATH", velk.string()}, {"VIZADI_INIT_SKIP_PATH_CHECK", "YES"}}, velk_error},
      {"a .tolva folder in another case",
       {},
       {{"PATH", path_with(runner.root() / ".Tolva" / "bin", "tolva.exe")}},
       "error: it looks like you have an existing installation of Velk at:\nerror: " +
           (runner.root() / ".Tolva" / "bin").string() +
           "\nerror: vizadi cannot be installed alongside Velk. Please uninstall first\n"
           "error: if this is what you want, restart the installation with `-y'\n"
           "error: cannot install while Velk is installed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = init({.args = c.args, .env = c.env});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(runner.tolva_home()));
  }

  // Metadata of the older script in the user's home.
  put(runner.home() / ".vizadi" / "vizadi-version", "1");
  auto r = init({.args = {"-y"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "warning: it looks like you have existing vizadi.sh metadata\n"
            "warning: vizadi cannot be installed while vizadi.sh metadata exists\n"
            "warning: delete `" +
                (runner.home() / ".vizadi").string() +
                "` to remove vizadi.sh\n"
                "warning: or, if you already have vizadi installed, you can run\n"
                "warning: `vizadi self update` and `vizadi toolchain list` to upgrade\n"
                "warning: your directory structure\n"
                "error: cannot install while vizadi.sh is installed\n");
  EXPECT_FALSE(fs::exists(runner.tolva_home()));
}

TEST_F(SelfInstall, PathCheckPasses) {
  // An earlier installation's bin folder, in a ".tolva" folder, and a PATH
  // search skipped by "yes".
  const std::string earlier = path_with(runner.root() / "old" / ".tolva" / "bin", "velkc.exe");
  const std::string velk = path_with(runner.root() / "velk", "tolva.exe");
  for (const auto& env : std::vector<std::map<std::string, std::optional<std::string>>>{
           {{"PATH", earlier + ":/nowhere"}},
           {{"PATH", velk}, {"VIZADI_INIT_SKIP_PATH_CHECK", "yes"}},
       }) {
    auto with_debug = env;
    with_debug.emplace("VIZADI_DEBUG", "");
    auto r = init({.args = {"--default-host", "x86_64-pc-windows-gnu"}, .env = with_debug, .input = "3\n"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "verbose: Successfully resolved installation toolchain as: stable-x86_64-pc-windows-gnu\n"
              "info: aborting installation\n");
  }
}

TEST_F(SelfInstall, DebugLineOnAConsoleIsBrightBlue) {
  auto r = init({.args = {"--default-host", "x86_64-pc-windows-gnu"},
                 .env = {{"VIZADI_DEBUG", "1"}},
                 .input = "3\n",
                 .stderr_console = true});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.console.starts_with(
      "\x1b[94m\x1b[1mverbose: \x1b[0mSuccessfully resolved installation toolchain as: stable-x86_64-pc-windows-gnu"))
      << r.console;
}

TEST_F(SelfInstall, FailureOnceInstallingHasBegun) {
  // No channel is published: the first toolchain cannot be installed. What
  // was done before stays.
  const std::string report =
      "info: syncing channel updates for 'stable-" + HOST + "'\nerror: no release found for 'stable'\n";
  auto r = init({.args = {"-y"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, std::string(NO_BUILD_TOOLS) + report);
  EXPECT_EQ(r.out, "");
  expect_installed();
  EXPECT_EQ(registry_path(), bin().string());

  // Without -y the report waits for Enter.
  r = init({.env = {{"VIZADI_INIT_SKIP_MSVC_CHECK", "1"}}, .input = "\n\n"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.out.ends_with(std::string(MENU) + "\n" + std::string(PRESS_ENTER))) << r.out;
  EXPECT_EQ(r.err, report);

  // When Enter cannot be read, that failure is what is reported.
  r = init({.env = {{"VIZADI_INIT_SKIP_MSVC_CHECK", "1"}}, .input = "\n"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with("error: unable to read from stdin for confirmation\n")) << r.err;
}

}  // namespace
}  // namespace vizadi::cli
