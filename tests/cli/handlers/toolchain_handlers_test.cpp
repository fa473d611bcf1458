// default, toolchain link and toolchain uninstall end to end.
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/cli/handlers/handler_world.h"

namespace handler_tests {
namespace {

class ToolchainTest : public HandlerTest {
 protected:
  fs::path temp_root() const { return runner.vizadi_home() / "tmp"; }
  // Stable installed, then a change to it killed inside its transaction.
  void install_and_kill_a_change() {
    install_default(stable_channel());
    auto child = platform::spawn(
        platform::Command(BREAK_TRANSACTION).arg("kill").arg(toolchain_dir(STABLE).string()).arg(temp_root().string()));
    ASSERT_TRUE(child);
    ASSERT_EQ(child->wait(), 128 + SIGKILL);
  }
};

using test_files::put;
using test_files::slurp;

const std::string SUMMARY_VERSION = " - velkc 1.0.0 (mock)\n\n";

class DefaultTest : public HandlerTest {
 protected:
  DefaultTest() { publish(stable_channel()); }
};

TEST_F(DefaultTest, ShowsAndSets) {
  auto r = vizadi({"default"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: no default toolchain configured\n");

  // Installed when missing, then summed up.
  r = vizadi({"default", "stable"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\n  " + STABLE + " installed" + SUMMARY_VERSION);
  EXPECT_EQ(vizadi({"default"}).out, STABLE + " (default)\n");
  r = vizadi({"default", "stable"});
  EXPECT_EQ(r.out, "\n  " + STABLE + " unchanged" + SUMMARY_VERSION);

  // Where an override applies the user hears of it, even when it names the
  // new default.
  link_custom("mine");
  const fs::path project = runner.root() / "project";
  fs::create_directories(project);
  ok({"override", "set", "mine", "--path", project.string()});
  r = vizadi({"default", "mine"}, project);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with("info: note that the toolchain 'mine' is currently in use (directory override for '" +
                              project.string() + "')\n"))
      << r.err;

  // A custom toolchain that is not there is refused before anything is stored.
  r = vizadi({"default", "nothere"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: toolchain 'nothere' is not installed\n");
  // The stored name, installed or not.
  fs::remove(toolchain_dir("mine"));
  EXPECT_EQ(vizadi({"default"}).out, "mine (default)\n");
}

// A name that is a target triple is refused, with a suggestion when the
// default's channel can be had for that triple.
TEST_F(DefaultTest, TripleHint) {
  const std::string typed_triple = "warning: (partial) target triple specified instead of toolchain name\n";
  struct Case {
    bool with_default;
    std::string typed;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {true, HOST, "",
       typed_triple + "warning: (partial) triple '" + HOST +
           "' resolves to a toolchain that is already default\nerror: toolchain '" + HOST + "' is not installed\n"},
      {true, "x86_64", "\nyou may use the following toolchain: stable-x86_64-pc-windows-msvc\n\n",
       typed_triple + "error: toolchain 'x86_64' is not installed\n"},
      // Nothing to suggest: taken as the name of a custom toolchain.
      {false, "x86_64", "", typed_triple + "error: toolchain 'x86_64' is not installed\n"},
  };
  ok({"default", "stable"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    set_settings(c.with_default ? "default_toolchain = \"" + STABLE + "\"\n" : "");
    const std::string before = slurp(settings_file());
    auto r = vizadi({"default", c.typed});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(slurp(settings_file()), before);
  }
}

TEST_F(ToolchainTest, LinkChecksTheSourceBeforeAnythingChanges) {
  const fs::path source = make_source(runner.root() / "sources/dev");
  struct Case {
    fs::path missing;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"lib", "error: not a directory: '" + (source / "lib").string() + "'\n"},
      {"bin", "error: not a directory: '" + (source / "bin").string() + "'\n"},
      {"bin/velkc.exe", "error: not a file: '" + (source / "bin/velkc.exe").string() + "'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing.string());
    const fs::path moved = runner.root() / "moved";
    fs::rename(source / c.missing, moved);
    auto r = vizadi({"toolchain", "link", "dev", source.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(fs::symlink_status(toolchain_dir("dev"))));
    fs::rename(moved, source / c.missing);
  }

  // A distributable name is not the user's to link.
  auto r = vizadi({"toolchain", "link", "stable", source.string()});
  EXPECT_EQ(r.err, "error: invalid custom toolchain name: '" + STABLE + "'\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(toolchain_dir(STABLE))));

  // A relative source is linked by its absolute path.
  r = run({.args = {"toolchain", "link", "dev", "sources/./dev"}, .cwd = runner.root()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fs::read_symlink(toolchain_dir("dev")), fs::canonical(source));
  EXPECT_EQ(vizadi({"toolchain", "list"}).out, "dev\n");
}

TEST_F(ToolchainTest, UninstallRemovesEachInTurn) {
  install_default(stable_channel());
  link_custom("mine");
  const fs::path hash = runner.vizadi_home() / "update-hashes" / STABLE;
  ASSERT_TRUE(fs::exists(hash));

  auto r = vizadi({"toolchain", "uninstall", "stable", "mine", "nothere"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "info: uninstalling toolchain '" + STABLE + "'\ninfo: toolchain '" + STABLE +
                       "' uninstalled\ninfo: uninstalling toolchain 'mine'\ninfo: toolchain 'mine' uninstalled\n"
                       "info: no toolchain installed for 'nothere'\n");
  EXPECT_FALSE(fs::exists(toolchain_dir(STABLE)));
  EXPECT_FALSE(fs::exists(hash));
  EXPECT_FALSE(fs::exists(fs::symlink_status(toolchain_dir("mine"))));
  EXPECT_TRUE(fs::exists(runner.root() / "sources/mine/bin/velkc.exe")) << "only the link goes";

  // The first failure ends the command: the toolchains after it stay.
  ok({"default", "stable"});
  link_custom("mine");
  fs::remove(hash);
  put(hash / "in-the-way", "");
  r = vizadi({"uninstall", "stable", "mine"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with("error: could not remove 'update hash' file: '" + hash.string() +
                              "'\ninfo: caused by: Is a directory (os error 21)\n"))
      << r.err;
  EXPECT_TRUE(fs::exists(toolchain_dir(STABLE) / "bin/velkc.exe"));
  EXPECT_TRUE(fs::exists(toolchain_dir("mine")));
}

// A change that a killed process left in the toolchain is finished before
// the toolchain goes, so that nothing of it outlives the toolchain.
TEST_F(ToolchainTest, UninstallFinishesAKilledChangeFirst) {
  ASSERT_NO_FATAL_FAILURE(install_and_kill_a_change());

  auto r = vizadi({"toolchain", "uninstall", "stable"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "warning: the last change to '" + toolchain_dir(STABLE).string() +
                       "' was interrupted; rolling it back\ninfo: uninstalling toolchain '" + STABLE +
                       "'\ninfo: toolchain '" + STABLE + "' uninstalled\n");
  EXPECT_FALSE(fs::exists(toolchain_dir(STABLE)));
  for (const auto& entry : fs::directory_iterator(temp_root()))
    EXPECT_EQ(entry.path().extension(), ".lock") << "left behind: " << entry.path();
}

// A journal that cannot be trusted blocks every change but the removal that
// its error asks for: the toolchain goes, and what its transaction left in
// the temporary root with it.
TEST_F(ToolchainTest, UninstallRemovesAToolchainWhoseJournalCannotBeTrusted) {
  ASSERT_NO_FATAL_FAILURE(install_and_kill_a_change());
  const fs::path journal = toolchain_dir(STABLE) / "lib/velklib/journal";
  put(journal, slurp(journal) + "add-file ../elsewhere\n");
  const std::string untrusted = "error: the journal of an interrupted change to '" + toolchain_dir(STABLE).string() +
                                "' cannot be trusted, so nothing was touched: remove the toolchain and install it "
                                "again\n";
  auto r = vizadi({"update", "stable"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(untrusted), std::string::npos) << r.err;
  auto left = [&] {
    return std::ranges::count_if(fs::directory_iterator(temp_root()),
                                 [](const fs::directory_entry& e) { return e.path().extension() == ".tx"; });
  };
  ASSERT_EQ(left(), 1);

  r = vizadi({"toolchain", "uninstall", "stable"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "info: uninstalling toolchain '" + STABLE + "'\ninfo: toolchain '" + STABLE + "' uninstalled\n");
  EXPECT_FALSE(fs::exists(toolchain_dir(STABLE)));
  EXPECT_EQ(left(), 0);
}

}  // namespace
}  // namespace handler_tests
