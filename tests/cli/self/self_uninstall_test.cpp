// Self-uninstall end to end: `vizadi self uninstall` empties what it can and
// leaves the program binary and its links to a "vizadi-gc-" copy, which
// removes the tolva home once the uninstaller has exited.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "src/cli/self/installer_texts.h"
#include "tests/cli/fake_terminal.h"
#include "tests/cli/self/self_fixture.h"
#include "tests/support/text_files.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using test_files::names_in;
using test_files::put;
using test_files::slurp;
using testing::eventually;
using testing::shown_markdown;

// The whole stderr of an uninstall that goes through. The tests compare it for equality, so a
// changed wording, an added line or a different order of the steps fails them.
constexpr std::string_view REMOVING =
    "info: removing vizadi home\n"
    "info: removing tolva home\n"
    "info: removing vizadi binaries\n"
    "info: vizadi is uninstalled\n";

// The tolva home is removed by another process after the uninstaller has exited, so tests must
// poll for it with eventually. The vizadi home is already gone when run returns and is checked
// directly.
class SelfUninstall : public testing::SelfTest {
 protected:
  // What is left of the cleanup copies beside the tolva home.
  std::vector<std::string> cleanup_copies() const {
    std::vector<std::string> copies;
    for (const auto& name : names_in(runner.tolva_home().parent_path()))
      if (name.starts_with("vizadi-gc-")) copies.push_back(name);
    return copies;
  }
  // Both halves are needed: the home can be gone while the copy that removed it is still there.
  // fs::exists follows links, so a dangling link counts as gone here.
  bool cleaned_up() const { return !fs::exists(runner.tolva_home()) && cleanup_copies().empty(); }
};

TEST_F(SelfUninstall, NoPromptRemovesEverything) {
  install();
  // PATH holds the bin folder alone at this point, so the empty value at the end shows that the
  // uninstall took its own entry out.
  ASSERT_EQ(registry_path(), bin().string());
  // A linked toolchain, whose source is the user's; data in both homes; in
  // bin a file of the program's (a kept name) and others.
  const fs::path source = runner.root() / "my-toolchain";
  // The content is compared again after the uninstall: removing the "dev" link must not reach
  // through it into this folder.
  put(source / "bin" / "velkc.exe", "mine");
  fs::create_directories(runner.vizadi_home() / "toolchains");
  fs::create_directory_symlink(source, runner.vizadi_home() / "toolchains" / "dev");
  put(runner.tolva_home() / "registry" / "index", "crates");
  put(runner.tolva_home() / "config.toml", "");
  put(bin() / "notes.txt", "");
  put(bin() / "VELKC.EXE", "");

  auto r = run({.args = {"self", "uninstall", "-y"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, REMOVING);
  EXPECT_FALSE(fs::exists(runner.vizadi_home()));
  EXPECT_TRUE(eventually([&] { return cleaned_up(); })) << fs::exists(runner.tolva_home());
  EXPECT_EQ(slurp(source / "bin" / "velkc.exe"), "mine");
  EXPECT_EQ(registry_path(), "");
}

TEST_F(SelfUninstall, AsksFirst) {
  install();
  // The expected home is in its %USERPROFILE% spelling, not as an absolute path. The prompt ends
  // without a line break, so each comparison below adds the one that follows it.
  const std::string question = "\n" + shown_markdown(uninstall_text("%USERPROFILE%\\.tolva")) + "\nContinue? (y/N) ";
  // None of these counts as consent: a bare Enter takes the default N, "Y " is upper case with a
  // blank after it, and "yes" is not the single letter. Only the "y" further down goes on.
  for (const std::string answer : {"\n", "Y \n", "yes\n"}) {
    SCOPED_TRACE(answer);
    auto r = run({.args = {"self", "uninstall"}, .input = answer});
    // Declining is a normal end, not a failure, hence exit code 0.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, question + "\n");
    EXPECT_EQ(r.err, "info: aborting uninstallation\n");
    // Also what lets the loop go round: the next answer needs an installation that is still
    // complete.
    expect_installed();
    EXPECT_TRUE(fs::exists(runner.vizadi_home()));
  }
  auto r = run({.args = {"self", "uninstall"}, .input = "y\n"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, question + "\n");
  EXPECT_EQ(r.err, REMOVING);
  EXPECT_TRUE(eventually([&] { return cleaned_up(); }));
}

TEST_F(SelfUninstall, NotInstalled) {
  // Only the vizadi home exists, with no program in the tolva home. The error must come before the
  // settings are touched, which the last check shows.
  put(runner.vizadi_home() / "settings.toml", "version = \"12\"\n");
  auto r = run({.args = {"self", "uninstall", "-y"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: vizadi is not installed at '" + runner.tolva_home().string() + "'\n");
  EXPECT_TRUE(fs::exists(runner.vizadi_home() / "settings.toml"));
}

TEST_F(SelfUninstall, RefusesHomesThatHoldTheUsersFiles) {
  const fs::path home = runner.home();
  const fs::path linked = runner.root() / "linked-home";
  // The link's path shares no text with the home it leads to, so the "through a link" case passes
  // only if paths are resolved before they are compared.
  fs::create_directory_symlink(home, linked);
  put(home / "thesis.txt", "years of work");
  // `variable` selects which home is redirected to `value`, and `harm` is the phrase expected in
  // the error: "is" when the folder is the home itself, "holds" when it lies above it. For
  // example, home / ".." is the home's parent, so it "holds" the home.
  struct Case {
    std::string name;
    std::string variable;
    fs::path value;
    std::string harm;
  };
  const std::vector<Case> cases = {
      {"tolva home", "TOLVA_HOME", home, "is the user's home directory"},
      {"through a link", "TOLVA_HOME", linked, "is the user's home directory"},
      {"above the home", "TOLVA_HOME", runner.root(), "holds the user's home directory"},
      {"vizadi home", "VIZADI_HOME", home, "is the user's home directory"},
      {"spelled with ..", "VIZADI_HOME", home / "..", "holds the user's home directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::optional<std::string>> env = {{c.variable, c.value.string()}};
    // Installs with the same environment, so the uninstall finds a program in place and its error
    // is about the folder and not about a missing installation.
    auto r = init({.args = {"-y", "--default-toolchain", "none", "--no-modify-path"}, .env = env});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path tolva_home = c.variable == "TOLVA_HOME" ? c.value : runner.tolva_home();

    r = run({.args = {"self", "uninstall", "-y"}, .env = env});
    EXPECT_EQ(r.exit_code, 1);
    const std::string role = c.variable == "TOLVA_HOME" ? "tolva home" : "vizadi home";
    // The message quotes the path as the variable spells it, with the link or the ".." left in,
    // and names the variable to check.
    EXPECT_EQ(r.err, "error: refusing to uninstall: the " + role + " '" + c.value.string() + "' " + c.harm +
                         " (check " + c.variable + "); nothing was removed\n");
    // This and the two checks after it cover "nothing was removed": the user's file, the program
    // and its link all stay.
    EXPECT_EQ(slurp(home / "thesis.txt"), "years of work");
    EXPECT_TRUE(fs::exists(tolva_home / "bin" / "vizadi.exe"));
    EXPECT_TRUE(fs::exists(runner.bin() / "vizadi"));
  }
}

// Homes moved elsewhere and linked back: the folders they name are emptied
// and removed with the links, not just the links.
TEST_F(SelfUninstall, HomesThatAreLinksGoWithTheirFolders) {
  const fs::path vizadi_target = runner.root() / "disk" / "vizadi";
  const fs::path tolva_target = runner.root() / "disk" / "tolva";
  fs::create_directories(vizadi_target);
  fs::create_directories(tolva_target);
  fs::create_directory_symlink(vizadi_target, runner.vizadi_home());
  fs::create_directory_symlink(tolva_target, runner.tolva_home());
  // The links exist before the installation, so the installer writes through them into the folders
  // under "disk".
  install();
  put(runner.vizadi_home() / "toolchains" / "dev" / "bin" / "velkc.exe", "");

  auto r = run({.args = {"self", "uninstall", "-y"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, REMOVING);
  // symlink_status looks at the link itself. A plain fs::exists would follow it and report a link
  // left dangling as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(runner.vizadi_home())));
  EXPECT_FALSE(fs::exists(vizadi_target));
  // cleaned_up() would miss a dangling link, so the link and its target are checked apart. The
  // empty "disk" folder also shows that no cleanup copy stayed beside the target.
  EXPECT_TRUE(eventually([&] {
    return !fs::exists(fs::symlink_status(runner.tolva_home())) && !fs::exists(tolva_target) &&
           names_in(runner.root() / "disk").empty();
  })) << fs::exists(tolva_target);
}

// The copy goes even when it cannot remove the tolva home, as a file held
// with delete-on-close would.
TEST_F(SelfUninstall, TheCleanupCopyGoesEvenWhenItsRemovalFails) {
  const fs::path copy = runner.home() / "vizadi-gc-1f.exe";
  fs::create_directories(runner.home());
  fs::copy_file(VIZADI_BINARY, copy);
  // A parent that is already gone: the channel's writer, `true`, has ended.
  platform::Command command("/bin/sh");
  // With -c the next argument becomes $0, here the copy. Redirections run left to right: 3<&0
  // first saves the pipe from `true` as descriptor 3, then </dev/null replaces stdin. In the other
  // order descriptor 3 would be /dev/null and not the pipe.
  command.arg("-c").arg("true | VIZADI_PARENT_WAIT_FD=3 \"$0\" 3<&0 </dev/null").arg(copy.string());
  // This folder is never created, which is what makes the removal fail.
  const fs::path missing = runner.root() / "no-tolva-home";
  for (const auto& [name, value] : std::map<std::string, std::string>{{"HOME", runner.home().string()},
                                                                      {"USERPROFILE", runner.home().string()},
                                                                      {"VIZADI_HOME", runner.vizadi_home().string()},
                                                                      {"TOLVA_HOME", missing.string()}})
    command.set_env(name, value);
  command.set_stderr(platform::Stdio::Pipe);
  auto child = platform::spawn(command);
  ASSERT_TRUE(child);
  auto output = child->wait_with_output(std::chrono::seconds(60));
  ASSERT_TRUE(output);
  EXPECT_NE(output->err.find("could not remove 'tolva_home' directory"), std::string::npos) << output->err;
  // No polling is needed: the shell has waited for the copy, which must delete itself before it
  // ends.
  EXPECT_FALSE(fs::exists(copy));
}

TEST_F(SelfUninstall, CleanupCopyRunByHandDoesNothing) {
  install();
  // Started by name alone, with no wait channel passed as in the test above, the copy has no
  // uninstall to finish.
  auto r = run({.name = "vizadi-gc-1f"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "error: this copy of vizadi only finishes `vizadi self uninstall`, which starts it; it did nothing\n");
  expect_installed();
  // Here the copy must not delete itself, unlike one that was started to clean up.
  EXPECT_TRUE(fs::exists(runner.bin() / "vizadi-gc-1f"));
}

}  // namespace
}  // namespace vizadi::cli
