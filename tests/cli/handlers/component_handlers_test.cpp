// The target, component and override commands end to end.
#include <string>
#include <vector>

#include "tests/cli/handlers/handler_world.h"

namespace handler_tests {
namespace {

// Drives the component, target and override commands through the built program and checks exit
// codes, exact messages and what is left on disk. The component tests start from an installed
// default toolchain, while the override tests start without one and write settings or link a
// custom toolchain as they need. Steps within a test build on each other: a listing or removal
// relies on the additions before it, so reordering them changes the expected text. Refused
// commands are followed by a check that the stored state is unchanged.
class OverrideTest : public HandlerTest {};

using test_files::slurp;

const std::string BOLD = "\x1b[1m";
const std::string RESET = "\x1b[0m";

class ComponentTest : public HandlerTest {
 protected:
  // Each test gets its own install of the channel, so a component that one test adds or removes is
  // not seen by another.
  ComponentTest() { install_default(std_channel()); }

  // Read afresh on each call, so that two calls around a command show whether it rewrote the
  // record of installed components.
  std::string dist_config() const { return slurp(toolchain_dir(STABLE) / "lib/velklib/multivelk-config.toml"); }
};

// The states build up: first the defaults alone, then the other target and `velk-src` added, then
// a refused removal, and last a removal that fails halfway.
TEST_F(ComponentTest, ListsAddsAndRemoves) {
  EXPECT_EQ(vizadi({"component", "list"}).out, "tolva-" + HOST + " (default)\nvelk-src\nvelk-std-" + HOST +
                                                   " (default)\nvelk-std-" + OTHER + "\nvelkc-" + HOST +
                                                   " (default)\n");
  EXPECT_EQ(vizadi({"target", "list"}).out, HOST + " (default)\n" + OTHER + "\n");

  ok({"target", "add", OTHER});
  // The listing alone could be right with no files unpacked, so the component's directory is
  // looked for too.
  EXPECT_TRUE(fs::exists(toolchain_dir(STABLE) / "lib/std-other"));
  // With the toolchain's own target: the target-less extension.
  ok({"component", "add", "velk-src"});
  EXPECT_EQ(vizadi({"target", "list"}).out, HOST + " (default)\n" + OTHER + " (installed)\n");
  // Needs a console, since bold is the only sign that a default component is installed: `velkc`
  // reads `(default)` both ways, while `velk-src` gains `(installed)`.
  auto r = run({.args = {"component", "list"}, .stdout_console = true});
  EXPECT_NE(r.console.find(BOLD + "velk-src (installed)\n" + RESET), std::string::npos) << r.console;
  EXPECT_NE(r.console.find(BOLD + "velkc-" + HOST + " (default)\n" + RESET), std::string::npos) << r.console;
  // Names alone, plain.
  r = run({.args = {"component", "list", "--installed"}, .stdout_console = true});
  EXPECT_EQ(r.console,
            "tolva-" + HOST + "\nvelk-src\nvelk-std-" + HOST + "\nvelk-std-" + OTHER + "\nvelkc-" + HOST + "\n");

  // Refused: nothing changes.
  const std::string before = dist_config();
  r = vizadi({"component", "remove", "velkc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: component 'velkc' for target '" + HOST + "' is required for toolchain '" + STABLE +
                       "' and cannot be removed\n");
  EXPECT_EQ(dist_config(), before);

  // One at a time: what came before a failure stays done.
  r = vizadi({"target", "remove", OTHER, GONE});
  // `OTHER` is removed before `GONE` is found to be missing, so the command fails although its
  // first target has already gone from disk and from the listing.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with("error: toolchain '" + STABLE + "' does not contain component 'velk-std' for target '" +
                              GONE + "'\n"))
      << r.err;
  EXPECT_FALSE(fs::exists(toolchain_dir(STABLE) / "lib/std-other"));
  EXPECT_EQ(vizadi({"component", "list", "--installed"}).out,
            "tolva-" + HOST + "\nvelk-src\nvelk-std-" + HOST + "\nvelkc-" + HOST + "\n");
}

TEST_F(ComponentTest, OnlyDistributableInstalledToolchains) {
  link_custom("mine");
  struct Case {
    Words args;
    std::string err;
  };
  // `mine` fails because its name does not parse as a distributable toolchain's. `beta` does parse
  // and is completed with the host, but it is not installed, and `target add` does not install it.
  const std::vector<Case> cases = {
      {{"component", "list", "--toolchain", "mine"},
       "error: toolchain 'mine' does not support components\ninfo: caused by: invalid toolchain name: 'mine'\n"},
      {{"target", "add", OTHER, "--toolchain", "beta"}, "error: toolchain 'beta-" + HOST + "' is not installed\n"},
  };
  for (const auto& c : cases) {
    auto r = vizadi(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// Takes the number of spaces to append, not the final width, so each caller has to work out the
// difference itself.
std::string padded(const std::string& text, std::size_t spaces) { return text + std::string(spaces, ' '); }

TEST_F(OverrideTest, ListPadsItsColumns) {
  EXPECT_EQ(vizadi({"override", "list"}).out, "no overrides\n");

  // Both long values exceed their columns, 40 characters for the path and 20 for the toolchain, so
  // they are printed whole with no padding before the tab.
  const std::string long_dir = (runner.root() / "a-directory-whose-path-is-past-forty-characters").string();
  fs::create_directories(long_dir);
  const std::string long_name = "nightly-2024-05-01-x86_64-pc-windows-msvc";
  // Keys in byte order; "ü" is one character of two bytes.
  set_settings("[overrides]\n\"/\" = \"mine\"\n\"" + long_dir + "\" = \"" + long_name +
               "\"\n\"\xc3\xbc\" = \"mine\"\n");
  auto r = vizadi({"override", "list"});
  EXPECT_EQ(r.exit_code, 0);
  // `/` takes 1 + 39 = 40 characters and `mine` 4 + 16 = 20. `ü (not a directory)` is 19
  // characters but 20 bytes, so its 21 spaces show that the width is counted in characters.
  EXPECT_EQ(r.out, padded("/", 39) + "\t" + padded("mine", 16) + "\n" +                               //
                       long_dir + "\t" + long_name + "\n" +                                           //
                       padded("\xc3\xbc (not a directory)", 21) + "\t" + padded("mine", 16) + "\n" +  //
                       "\n");
  EXPECT_EQ(r.err,
            "info: you may remove overrides for non-existent directories with\n"
            "`vizadi override unset --nonexistent`\n");
}

// A directory override is stored under an absolute key, so that it applies
// once the directory is there.
TEST_F(OverrideTest, SetStoresAnAbsoluteKey) {
  link_custom("mine");
  const fs::path sub = runner.root() / "project/sub";
  // The path is relative to the working directory and does not exist yet. The message repeats it
  // as typed, while the listing shows the normalized absolute key.
  auto r = run({.args = {"override", "set", "mine", "--path", "project/../project/./sub/"}, .cwd = runner.root()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "info: override toolchain for 'project/../project/./sub/' set to 'mine'\n");
  // The tab directly after the mark means no padding, which holds only while `sub` is at least 22
  // characters long: 22 + 18 for the mark fills the column of 40.
  EXPECT_TRUE(vizadi({"override", "list"}).out.starts_with(sub.string() + " (not a directory)\tmine"));

  fs::create_directories(sub);
  EXPECT_EQ(vizadi({"show", "active-toolchain"}, sub).out, "mine (directory override for '" + sub.string() + "')\n");

  // Nothing stored for a custom toolchain that is not there.
  const std::string before = slurp(settings_file());
  r = vizadi({"override", "set", "nothere"});
  EXPECT_EQ(r.err, "error: toolchain 'nothere' is not installed\n");
  EXPECT_EQ(slurp(settings_file()), before);

  // A distributable one is installed first.
  publish(stable_channel());
  // Without `--path` the key is the working directory, so this replaces the override to `mine`
  // stored for the same directory.
  r = vizadi({"override", "set", "stable"}, sub);
  EXPECT_EQ(r.out, "\n  " + STABLE + " installed - velkc 1.0.0 (mock)\n\n");
  EXPECT_EQ(vizadi({"show", "active-toolchain"}, sub).out,
            STABLE + " (directory override for '" + sub.string() + "')\n");
}

TEST_F(OverrideTest, Unset) {
  const fs::path here = runner.root() / "here";
  const fs::path gone = runner.root() / "gone";
  fs::create_directories(here);
  // "old/rel" as relative keys were once stored.
  set_settings("[overrides]\n\"" + here.string() + "\" = \"mine\"\n\"" + gone.string() +
               "\" = \"mine\"\n\"old/rel\" = \"mine\"\n");
  // The file is written anew, also when nothing was removed.
  const std::string before = vizadi({"override", "list"}).out;

  struct Case {
    Words args;
    fs::path cwd;
    std::string err;
  };
  // Finding nothing to remove still exits with 0. The hint about `--path` appears only when the
  // option was not given.
  const std::vector<Case> no_change = {
      {{"override", "unset", "--path", "nowhere"}, runner.root(), "info: no override toolchain for 'nowhere'\n"},
      {{"override", "unset"},
       runner.root(),
       "info: no override toolchain for '" + runner.root().string() +
           "'\ninfo: you may use `--path <path>` option to remove override toolchain for a specific path\n"},
  };
  for (const auto& c : no_change) {
    SCOPED_TRACE(c.err);
    auto r = vizadi(c.args, c.cwd);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(vizadi({"override", "list"}).out, before);
  }

  // Goes first, so that `gone` is the one missing directory left for `--nonexistent` to report.
  auto r = vizadi({"override", "unset", "--path", "old/rel"});
  EXPECT_EQ(r.err, "info: override toolchain for 'old/rel' removed\n");
  // --path is ignored: only the key of the missing directory goes.
  r = vizadi({"override", "remove", "--nonexistent", "--path", here.string()});
  EXPECT_EQ(r.err, "info: override toolchain for '" + gone.string() + "' removed\n");
  r = vizadi({"override", "unset", "--nonexistent"});
  EXPECT_EQ(r.err, "info: no nonexistent paths detected\n");
  // Succeeds only if the entry for `here` outlived the `--nonexistent` run that named it with
  // `--path`.
  r = vizadi({"override", "unset"}, here);
  EXPECT_EQ(r.err, "info: override toolchain for '" + here.string() + "' removed\n");
  EXPECT_EQ(vizadi({"override", "list"}).out, "no overrides\n");
}

}  // namespace
}  // namespace handler_tests
