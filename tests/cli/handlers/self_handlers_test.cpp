// The self, set and completions commands end to end. A self-update spans
// three processes: the program downloads the installer from a fixture update
// root and starts it; the installer replaces the program once the program
// has exited; the next start deletes the installer's file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/cli/command_line/completions.h"
#include "src/cli/command_line/vizadi_cli.h"
#include "src/cli/console/version.h"
#include "tests/cli/self/self_fixture.h"
#include "tests/support/text_files.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using test_files::names_in;
using test_files::put;
using test_files::slurp;
using testing::eventually;
using testing::HOST;

// Runs the self, set and completions commands and checks their messages, their status and the
// files they leave. For an update, publish() lays out a release and its installer under
// update_root, self_update() points the program there, and the checks look in bin(). The
// replacement goes on after the command has returned, so its result is polled for with
// eventually() and not looked at once. Shell scripts take the installer's place where its version
// answer or its checksum is the point.
constexpr std::string_view DOWNLOADED =
    "info: checking for self-updates\n"
    "info: downloading self-update\n";

// An installer that answers "--version" with `version_body` and, started
// for the replacement, leaves a note beside itself.
std::string stub_installer(std::string_view version_body) {
  // $0 is the path the script was started by, so the note lands next to the installer as
  // vizadi-init.exe.replaced. It exists only if the script was started with something other than
  // --version.
  return "#!/bin/sh\n"
         "if [ \"$1\" = --version ]; then\n" +
         std::string(version_body) +
         "\n"
         "else\n"
         "  echo \"$@\" > \"$0.replaced\"\n"
         "fi\n";
}

class SelfHandlers : public testing::SelfTest {
 protected:
  fs::path installer() const { return bin() / "vizadi-init.exe"; }
  fs::path settings() const { return runner.vizadi_home() / "settings.toml"; }

  // Offers `version` on the update root, its installer being `content`.
  void publish(std::string_view version, const std::string& content, bool good_checksum = true) const {
    put(update_root / "release-stable.toml", "schema-version = \"1\"\nversion = \"" + std::string(version) + "\"\n");
    const fs::path archived = update_root / "archive" / version / HOST / "vizadi-init.exe";
    // The checksum is taken from whatever the file holds at that moment. For a bad one, other
    // content is written and hashed first, and the real content then replaces it under the stale
    // checksum.
    put(archived, good_checksum ? content : "another installer");
    test_support::write_sha256_file(archived);
    put(archived, content);
  }
  // A file: URL keeps the update off the network. The PATH holds the system directories, where the
  // stub installers find head, sleep and touch.
  test_support::RunResult self_update() const {
    return run({.args = {"self", "update"},
                .env = {{"VIZADI_UPDATE_ROOT", "file://" + update_root.string()}, {"PATH", "/usr/bin:/bin"}}});
  }
  // The program binary and every tool file are one file, not `old`.
  bool replaced(const fs::path& old) const {
    // equivalent() compares the identity of files, not their content: two hard links to one file
    // are equal, two copies of it are not. The installer is a file of its own and is left out
    // below.
    if (fs::equivalent(old, program())) return false;
    for (const auto& name : names_in(bin()))
      if (name != "vizadi-init.exe" && !fs::equivalent(bin() / name, program())) return false;
    return true;
  }

  // runner belongs to the base class, which is built before this member, so its root can be used
  // here.
  fs::path update_root = runner.root() / "updates";
};

TEST_F(SelfHandlers, SelfUpdateReplacesTheProgram) {
  install();
  const fs::path old = runner.root() / "old-program";
  // The extra link keeps the old file alive after the replacement. Its inode cannot pass to the
  // new program, so replaced() can tell the two apart even if their bytes are the same.
  fs::create_hard_link(program(), old);
  // This name too must end up as a link to the new program, since replaced() checks all names in
  // bin().
  put(bin() / "velkc.exe", "a tool of its own");
  publish("99.0.0", slurp(VIZADI_BINARY));

  auto r = self_update();
  EXPECT_EQ(r.exit_code, 0);
  // The release file says 99.0.0, but the message carries the version that the downloaded
  // installer gives for itself, and here that is this very build.
  EXPECT_EQ(r.err,
            std::string(DOWNLOADED) + "info: vizadi updated successfully to " + std::string(package_version()) + "\n");
  ASSERT_TRUE(eventually([&] { return replaced(old); }));
  EXPECT_EQ(slurp(program()), slurp(VIZADI_BINARY));
  EXPECT_TRUE(fs::exists(installer()));

  // Even a start that just prints the version clears the installer away.
  r = run({.args = {"--version"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(fs::exists(installer()));
}

TEST_F(SelfHandlers, SelfUpdateRunsNoInstallerThatFailsItsChecksum) {
  install();
  // Asking this installer for its version would already leave a ".ran" file, so the last check
  // covers that start as well as the replacement.
  publish("99.0.0", stub_installer("touch \"$0.ran\""), false);
  auto r = self_update();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("does not match its checksum"), std::string::npos) << r.err;
  // The installed names alone make 12; a leftover installer would be the 13th.
  EXPECT_EQ(names_in(bin()).size(), 12u);
  EXPECT_FALSE(fs::exists(installer()));
  EXPECT_FALSE(fs::exists(bin() / "vizadi-init.exe.ran"));
}

TEST_F(SelfHandlers, SelfUpdateAsksTheInstallerForItsVersion) {
  install();
  struct Case {
    std::string name;
    std::string version_body;
    std::string err_tail;
  };
  const std::string failed = "error: failed to get vizadi version\n";
  // Only standard output counts, and the exit status does not: "2.3.4-beta.1" with status 3 is
  // still reported, cut at the dot after "beta". The byte \377 never occurs in UTF-8, so that
  // answer fails as a whole although a version follows. With exec the sleep takes the shell's
  // place, leaving a single process to give up on.
  const std::vector<Case> cases = {
      // Both pipes are read as they fill: a full stderr blocks nothing.
      {"version", "echo 'vizadi-init 2.3.4 (2030-01-02)'; head -c 300000 /dev/zero >&2",
       "info: vizadi updated successfully to 2.3.4\n"},
      {"failure status", "echo 'vizadi-init 2.3.4-beta.1'; exit 3",
       "info: vizadi updated successfully to 2.3.4-beta\n"},
      {"on stderr only", "echo 'vizadi-init 2.3.4' >&2", "info: vizadi updated successfully to (unknown)\n"},
      {"not UTF-8", "printf '\\377 2.3.4\\n'", failed},
      {"hangs", "exec sleep 60", failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path note = bin() / "vizadi-init.exe.replaced";
    // A note from the case before would satisfy the wait below too early, or fail a case that
    // expects none.
    fs::remove(note);
    publish("99.0.0", stub_installer(c.version_body));
    auto r = self_update();
    EXPECT_EQ(r.err, std::string(DOWNLOADED) + c.err_tail);
    if (c.err_tail == failed) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_FALSE(fs::exists(note));
    } else {
      EXPECT_EQ(r.exit_code, 0);
      // The shell creates the note before echo writes to it, so the content is part of what is
      // waited for.
      EXPECT_TRUE(eventually([&] { return fs::exists(note) && slurp(note) == "--self-replace\n"; }));
    }
  }
}

TEST_F(SelfHandlers, SelfUpdateWhenCurrentRedoesTheLinks) {
  install();
  fs::remove(bin() / "velkc.exe");
  // The offered version equals the running one, so the installer's content does not matter; the
  // download line is absent from the messages too. The link removed above must be back all the
  // same.
  publish(package_version(), "never downloaded");
  auto r = self_update();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "info: checking for self-updates\n");
  expect_installed();
}

TEST_F(SelfHandlers, UpgradeDataFromVersion2) {
  put(settings(), "version = \"2\"\ndefault_toolchain = \"stable\"\n\n[overrides]\n\"/work\" = \"beta\"\n");
  // Both directories get content first, so that finding them empty later proves the removal.
  for (const std::string name : {"stable", "beta"}) {
    put(runner.vizadi_home() / "toolchains" / name / "bin" / "velkc.exe", "");
    put(runner.vizadi_home() / "update-hashes" / name, "hash");
  }
  const std::string upgrading =
      "info: upgrading metadata version from '2' to '12'\n"
      "warning: this upgrade will remove all existing toolchains. you will need to reinstall them\n";
  auto r = run({.args = {"self", "upgrade-data"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, upgrading);
  // is_empty() throws for a path that does not exist, so the directories themselves have to
  // survive.
  EXPECT_TRUE(fs::is_empty(runner.vizadi_home() / "toolchains"));
  EXPECT_TRUE(fs::is_empty(runner.vizadi_home() / "update-hashes"));
  const std::string upgraded = slurp(settings());
  // The default and the override keep their names although the toolchains behind them are gone.
  for (const std::string kept : {"version = \"12\"\n", "default_toolchain = \"stable\"\n", "\"/work\" = \"beta\"\n"})
    EXPECT_NE(upgraded.find(kept), std::string::npos) << upgraded;

  r = run({.args = {"self", "upgrade-data"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "info: nothing to upgrade: metadata version is already '12'\n");

  // Without a toolchains folder the upgrade stops, the version unchanged.
  fs::remove_all(runner.vizadi_home() / "toolchains");
  // The first upgrade left version 12 here, so the old version is put back to have something to
  // upgrade.
  put(settings(), "version = \"2\"\n");
  r = run({.args = {"self", "upgrade-data"}});
  EXPECT_EQ(r.exit_code, 1);
  // The warning comes before the failure, and a cause may follow the error, so just the start is
  // compared.
  EXPECT_TRUE(r.err.starts_with(upgrading + "error: could not read toolchains directory: '" +
                                (runner.vizadi_home() / "toolchains").string() + "'\n"))
      << r.err;
  EXPECT_EQ(slurp(settings()), "version = \"2\"\n");
}

TEST_F(SelfHandlers, SetDefaultHost) {
  put(settings(), "version = \"12\"\n");
  auto r = run({.args = {"set", "default-host", "x86_64"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: Provided host 'x86_64' did not specify an operating system\n");
  // A refused host must leave the settings as they were, byte for byte.
  EXPECT_EQ(slurp(settings()), "version = \"12\"\n");

  r = run({.args = {"set", "default-host", "i686-pc-windows-gnu"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_NE(slurp(settings()).find("default_host_triple = \"i686-pc-windows-gnu\""), std::string::npos);
}

TEST_F(SelfHandlers, Completions) {
  for (const auto& entry : COMPLETION_SHELLS) {
    const std::string_view shell = entry.name;
    SCOPED_TRACE(shell);
    // The expected script comes from the same generator as the command's, so this checks that it
    // is printed unaltered, not what it says.
    const std::string script = completion_script(entry.shell, "vizadi", build_vizadi_cli());
    // Without a command name the script is the one for vizadi.
    for (const auto& args : std::vector<std::vector<std::string>>{{"completions", std::string(shell)},
                                                                  {"completions", std::string(shell), "vizadi"}}) {
      auto r = run({.args = args});
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, script);
      EXPECT_EQ(r.err, "");
    }
    auto r = run({.args = {"completions", std::string(shell), "tolva"}});
    // For tolva these two shells get a line that sources a file from the sysroot velkc reports
    // when the line is run.
    if (shell == "bash" || shell == "zsh") {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, shell == "bash" ? "source $(velkc --print sysroot)/etc/bash_completion.d/tolva\n"
                                       : "source $(velkc --print sysroot)/share/zsh/site-functions/_tolva\n");
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      std::string upper(shell);
      // This holds for names of lower-case ASCII letters alone: 'z' becomes 'Z', but a digit or a
      // hyphen would be garbled.
      for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
      EXPECT_EQ(r.err, "error: tolva does not currently support completions for " + upper + "\n");
    }
  }
}

}  // namespace
}  // namespace vizadi::cli
