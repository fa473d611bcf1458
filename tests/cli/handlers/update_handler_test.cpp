// install, update and toolchain install end to end: the built program
// against mock distributions behind file: URLs, its self-update step against
// a release file behind a file: URL.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/exe_suffix.h"
#include "platform/fs.h"
#include "src/cli/console/version.h"
#include "src/dist/names.h"
#include "src/proxy_tools.h"
#include "tests/support/mock_dist.h"
#include "tests/support/program_world.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_files::put;
using test_files::slurp;
using test_support::RunResult;

// HOST must stay above STABLE and NIGHTLY: the three are initialized at run time in the order they
// stand here, and the later two are built from it.
const std::string HOST(vizadi::dist::BUILD_TRIPLE);
const std::string STABLE = "stable-" + HOST;
const std::string NIGHTLY = "nightly-" + HOST;
constexpr std::string_view FAILED = "error: some toolchains failed to update\n";

// The line of one toolchain in a summary of lines of the same width.
std::string line(const std::string& name, const std::string& status, const std::string& version) {
  // The caller adds the padding when names differ in length: "nightly-" is one character longer
  // than "stable-", so a stable row above a nightly row gets one more leading space.
  return "  " + name + " " + status + " - " + version + "\n";
}

// The two `run` overloads hide the one inherited from ProgramWorld. The overload with a server
// sets the variable and forwards to the other, which calls the base by its qualified name.
class UpdateHandler : public test_support::ProgramWorld {
 protected:
  // Publishes the channel on a server whose velkc prints `version`.
  void publish(const fs::path& server, const std::string& channel, const std::string& date,
               const std::string& version) const {
    // The mock compiler is a shell script that echoes its version, the same text the tests expect
    // at the end of a summary line.
    const std::string velkc = "#!/bin/sh\necho '" + version + "'\n";
    test_support::write_mock_channel(server, compiler_channel(velkc, channel, date), url(server));
  }
  static std::string url(const fs::path& server) { return "file://" + server.string(); }

  RunResult run(std::vector<std::string> args, const fs::path& server, test_support::Run r = {}) const {
    // An entry already in `r.env` wins, because try_emplace leaves an existing key alone.
    r.env.try_emplace("VIZADI_DIST_SERVER", url(server));
    return run(std::move(args), std::move(r));
  }
  RunResult run(std::vector<std::string> args, test_support::Run r = {}) const {
    // Replaces whatever arguments `r` carried; its environment and console settings are kept.
    r.args = std::move(args);
    return ProgramWorld::run(std::move(r));
  }
};

TEST_F(UpdateHandler, InstallThenInstallAgain) {
  publish(server_root, "stable", "2024-05-01", "velkc 1.0.0");
  auto r = run({"install", "stable", "--no-self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A summary is framed by a blank line on each side and is all that stdout holds; progress goes
  // to stderr.
  EXPECT_EQ(r.out, "\n" + line(STABLE, "installed", "velkc 1.0.0") + "\n");
  EXPECT_NE(r.err.find("info: installing component 'velkc'\n"), std::string::npos) << r.err;

  // The same through every command that reaches the handler; toolchain
  // install has no force flag of its own.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"install", "stable", "--no-self-update"},
                                               {"update", "stable", "--no-self-update"},
                                               {"toolchain", "install", "stable", "--no-self-update"},
                                               {"install", "stable", "--force", "--no-self-update"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The published channel has not moved, so even --force reports the toolchain as unchanged.
    EXPECT_EQ(r.out, "\n" + line(STABLE, "unchanged", "velkc 1.0.0") + "\n");
  }
}

// Named toolchains are handled in order, a summary after each; the first
// failure ends the command with nothing more done.
TEST_F(UpdateHandler, NamedToolchainsInTurn) {
  publish(server_root, "stable", "2024-05-01", "velkc 1.0.0");
  publish(server_root, "nightly", "2024-05-02", "velkc 1.1.0-nightly");
  auto r = run({"install", "stable", "nightly", "--no-self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Each named toolchain gets a summary of its own: the newline closing the first frame and the
  // one opening the second make the gap. With one row per summary, no name is padded.
  EXPECT_EQ(r.out, "\n" + line(STABLE, "installed", "velkc 1.0.0") + "\n\n" +
                       line(NIGHTLY, "installed", "velkc 1.1.0-nightly") + "\n");

  // beta is not published: no line of its own, and nightly is not looked at.
  r = run({"update", "stable", "beta", "nightly"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "\n" + line(STABLE, "unchanged", "velkc 1.0.0") + "\n");
  // The whole of stderr is compared, so it also shows that nightly was never synced and that no
  // self-update check began, although this call does not pass --no-self-update.
  EXPECT_EQ(r.err, "info: syncing channel updates for '" + STABLE + "'\ninfo: syncing channel updates for 'beta-" +
                       HOST + "'\nerror: no release found for 'beta'\n");
  // The failed lookup must not leave even an empty toolchain folder, which a later run could take
  // for an installed toolchain.
  EXPECT_FALSE(fs::exists(toolchain_dir("beta-" + HOST)));
}

TEST_F(UpdateHandler, UpdateAfterTheChannelMoved) {
  // Two server folders stand for the same channel at two points in time; switching the URL between
  // runs is what moves the channel.
  const fs::path old_server = runner.root() / "old";
  const fs::path new_server = runner.root() / "new";
  publish(old_server, "stable", "2024-05-01", "velkc 1.0.0");
  publish(new_server, "stable", "2024-06-01", "velkc 1.1.0");
  ASSERT_EQ(run({"install", "stable", "--no-self-update"}, old_server).exit_code, 0);

  // Without a name, update goes through the installed toolchains that follow a channel.
  auto r = run({"update", "--no-self-update"}, new_server);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\n" + line(STABLE, "updated", "velkc 1.1.0") + "\n");
  r = run({"update", "--no-self-update"}, new_server);
  EXPECT_EQ(r.out, "\n" + line(STABLE, "unchanged", "velkc 1.1.0") + "\n");
}

// One channel failing stops neither the others nor the summary, and the run
// fails after both.
TEST_F(UpdateHandler, OneFailingChannelFailsTheRunAfterTheSummary) {
  publish(server_root, "stable", "2024-05-01", "velkc 1.0.0");
  publish(server_root, "nightly", "2024-05-02", "velkc 1.1.0-nightly");
  ASSERT_EQ(run({"install", "stable", "nightly", "--no-self-update"}).exit_code, 0);
  // Removing the folder withdraws both channels; publishing nightly again with a later date leaves
  // stable as the only one that fails.
  fs::remove_all(server_root / "dist");
  publish(server_root, "nightly", "2024-06-02", "velkc 1.2.0-nightly");

  // Both streams go to one console, because separate captures could not show whether the error
  // came before the summary.
  auto r = run({"update", "--no-self-update"}, {.stdout_console = true, .stderr_console = true});
  EXPECT_EQ(r.exit_code, 1);
  // Styled on the console: the words are what counts here.
  const auto at = [&](const std::string& text) {
    auto found = r.console.find(text);
    EXPECT_NE(found, std::string::npos) << text << "\n" << r.console;
    return found;
  };
  const auto reported = at("no release found for 'stable'\n");
  // The escape sequence ends the styling of the status. The search starts at the status words, so
  // the sequence that opens the styling is not pinned down.
  const auto stable_line = at("update failed\x1b[0m - velkc 1.0.0\n");
  const auto nightly_line = at("updated\x1b[0m - velkc 1.2.0-nightly\n");
  const auto failed = at("some toolchains failed to update");
  EXPECT_LT(reported, stable_line);
  EXPECT_LT(stable_line, nightly_line);
  EXPECT_LT(nightly_line, failed);

  // Off the console: the lines align, and the last word is the failure.
  fs::remove_all(server_root / "dist");
  r = run({"update", "--no-self-update"});
  EXPECT_EQ(r.exit_code, 1);
  // Nightly now fails too and shows 1.2.0, the version the previous run left in place. The extra
  // space before the stable row is the padding for its shorter name.
  EXPECT_EQ(r.out, "\n " + line(STABLE, "update failed", "velkc 1.0.0") +
                       line(NIGHTLY, "update failed", "velkc 1.2.0-nightly") + "\n");
  EXPECT_TRUE(r.err.ends_with(FAILED)) << r.err;
}

TEST_F(UpdateHandler, NothingToUpdate) {
  // Neither folder follows a moving channel: one has a custom name, the other is pinned to a date.
  // An empty folder is enough for each to count as installed.
  fs::create_directories(toolchain_dir("my-dev"));
  fs::create_directories(toolchain_dir("nightly-2024-01-01-" + HOST));
  auto r = run({"update", "--no-self-update"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "info: no updatable toolchains installed\n");
}

// A custom toolchain named to update is left as it is; one that is not
// there is no toolchain name at all.
TEST_F(UpdateHandler, CustomToolchains) {
  fs::create_directories(toolchain_dir("my-dev"));
  auto r = run({"update", "my-dev", "--no-self-update"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = run({"install", "other", "--no-self-update"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: invalid toolchain name: 'other'\n");
}

// A name that is only a target triple is never installed: the installed
// toolchains for it are suggested, the default aside.
TEST_F(UpdateHandler, TripleHint) {
  // The cases below expect beta for "msvc" but not for "x86_64" or "aarch64", so they count on
  // HOST being an msvc triple of neither architecture.
  const std::string x64 = "x86_64-pc-windows-msvc";
  for (const std::string& name : {"stable-" + x64, "nightly-" + x64, "beta-" + HOST, std::string("my-dev")})
    fs::create_directories(toolchain_dir(name));
  // As the default, stable for x64 is left out of the suggestions, so the full x64 triple has
  // nightly as its single candidate and gets the singular wording.
  set_settings("default_toolchain = \"stable-" + x64 + "\"\n");
  const std::string warning = "warning: (partial) target triple specified instead of toolchain name\n";
  struct Case {
    std::string name;
    std::string out;
  };
  const std::vector<Case> cases = {
      {x64, "\nyou may use the following toolchain: nightly-" + x64 + "\n\n"},
      {"msvc", "\nyou may use one of the following toolchains:\nbeta-" + HOST + "\nnightly-" + x64 + "\n\n"},
      {"x86_64", "\nyou may use the following toolchain: nightly-" + x64 + "\n\n"},
      {"aarch64", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run({"install", c.name});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    // With no candidate, stdout stays empty and one more error line stands between the warning and
    // the final error.
    const std::string none = c.out.empty() ? "error: no candidate toolchains found\n" : "";
    EXPECT_EQ(r.err, warning + none + "error: toolchain '" + c.name + "' is not installed\n");
  }

  // Names before it have been handled; no self-update follows.
  publish(server_root, "stable", "2024-05-01", "velkc 1.0.0");
  auto r = run({"install", "stable", "msvc"});
  EXPECT_EQ(r.exit_code, 1);
  // Only the start is compared, up to the plural wording; the suggestions that follow are left
  // open here.
  EXPECT_TRUE(r.out.starts_with("\n" + line(STABLE, "installed", "velkc 1.0.0") + "\n\nyou may use one of")) << r.out;
  EXPECT_TRUE(r.err.ends_with(warning + "error: toolchain 'msvc' is not installed\n")) << r.err;
}

// The self-update step against a release file: the program's own version
// means no update, and the tool links are made again; another version's
// installer takes over, and a failed channel still fails the run.
class SelfUpdateStep : public UpdateHandler {
 protected:
  // The members declared at the end of the class are initialized before this body runs, so `bin`
  // and `program` can be used here.
  SelfUpdateStep() {
    fs::create_directories(bin);
    // A hard link shares device and inode with the built binary, the identity that
    // unlinked_tools() compares. It needs the scratch folder on the same file system as the
    // binary, or the constructor throws.
    fs::create_hard_link(VIZADI_BINARY, program);
  }

  void release(std::string_view version) {
    put(update_server / "release-stable.toml", "schema-version = \"1\"\nversion = \"" + std::string(version) + "\"\n");
  }
  // An installer that reports how it was started.
  fs::path publish_installer(const std::string& version) {
    // The script writes its arguments to a side file and then renames it, so wait_for_report()
    // never sees a report that exists but is still incomplete.
    const std::string script = "#!/bin/sh\necho \"$@\" > \"" + (runner.root() / "report.part").string() + "\"\n" +
                               "mv \"" + (runner.root() / "report.part").string() + "\" \"" + report.string() + "\"\n";
    const fs::path installer = update_server / "archive" / version / HOST / "vizadi-init.exe";
    put(installer, script);
    // The checksum is taken from the installer, so it has to be written after the script is in
    // place.
    test_support::write_sha256_file(installer);
    return installer;
  }
  std::string wait_for_report() const {
    // The installer may report after the run that started it has returned, so this polls for up to
    // 1000 × 10 ms, about ten seconds.
    for (int i = 0; i < 1000 && !fs::exists(report); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(report) ? slurp(report) : "(no report)";
  }
  RunResult run_update(std::vector<std::string> args) const {
    // The host triple is forced to HOST, the folder name under which publish_installer() puts the
    // installer.
    return run(std::move(args), server_root,
               {.env = {{"VIZADI_UPDATE_ROOT", url(update_server)}, {"VIZADI_OVERRIDE_HOST_TRIPLE", HOST}}});
  }
  // Names the tools whose file in `bin` is missing or is not the same file as `program`; an empty
  // result means that every link is in place. `program` itself must exist, since value() throws
  // otherwise.
  std::vector<std::string> unlinked_tools() const {
    const auto own = platform::metadata(program).value();
    std::vector<std::string> unlinked;
    for (const auto list : {std::span<const vizadi::ProxyTool>(vizadi::PROXY_TOOLS),
                            std::span<const vizadi::ProxyTool>(vizadi::GUARDED_PROXY_TOOLS)})
      for (const auto& tool : list) {
        auto found = platform::metadata(bin / (std::string(tool.name) + std::string(platform::EXE_SUFFIX)));
        if (!found || found->device != own.device || found->inode != own.inode) unlinked.emplace_back(tool.name);
      }
    return unlinked;
  }

  fs::path bin = runner.tolva_home() / "bin";
  // Built from `bin`, so it must be declared after it.
  fs::path program = bin / "vizadi.exe";
  fs::path update_server = runner.root() / "update";
  fs::path report = runner.root() / "report";
};

TEST_F(SelfUpdateStep, TheOwnVersionMakesTheToolLinksAgain) {
  release(vizadi::cli::package_version());
  auto r = run_update({"update", "--no-self-update"});
  EXPECT_EQ(r.err, "info: no updatable toolchains installed\n");
  // The baseline: with the step turned off no tool is linked, so the links found after the next
  // run come from the step.
  EXPECT_EQ(unlinked_tools().size(), vizadi::PROXY_TOOLS.size() + vizadi::GUARDED_PROXY_TOOLS.size());

  r = run_update({"update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "info: no updatable toolchains installed\ninfo: checking for self-updates\n");
  EXPECT_EQ(unlinked_tools(), std::vector<std::string>{});

  publish(server_root, "stable", "2024-05-01", "velkc 1.0.0");
  // One missing link is enough to show that install reaches the same step as update and repairs
  // it.
  fs::remove(bin / "velkc.exe");
  r = run_update({"install", "stable"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.err.ends_with("info: checking for self-updates\n")) << r.err;
  EXPECT_EQ(unlinked_tools(), std::vector<std::string>{});
}

TEST_F(SelfUpdateStep, TheProgramMustBeInstalled) {
  fs::remove(program);
  release(vizadi::cli::package_version());
  auto r = run_update({"update"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // No "checking for self-updates" line appears: the missing program ends the step before the
  // release is looked at.
  EXPECT_EQ(r.err, "info: no updatable toolchains installed\nerror: vizadi is not installed at '" +
                       runner.tolva_home().string() + "'\n");
}

TEST_F(SelfUpdateStep, ANewerReleaseTakesOverAndAFailureStillFailsTheRun) {
  // Any version other than the program's own starts the installer; the file and the installer must
  // name the same one.
  release("99.0.0");
  publish_installer("99.0.0");
  publish(server_root, "stable", "2024-05-01", "velkc 1.0.0");
  // Self-update is off here, so that no report exists before the run under test.
  ASSERT_EQ(run({"install", "stable", "--no-self-update"}).exit_code, 0);

  auto r = run_update({"update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\n" + line(STABLE, "unchanged", "velkc 1.0.0") + "\n");
  EXPECT_TRUE(r.err.ends_with("info: checking for self-updates\ninfo: downloading self-update\n")) << r.err;
  EXPECT_EQ(wait_for_report(), "--self-replace\n");

  // Without this, wait_for_report() would return the first run's report at once and prove nothing
  // about the second.
  fs::remove(report);
  fs::remove_all(server_root / "dist");
  r = run_update({"update"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "\n" + line(STABLE, "update failed", "velkc 1.0.0") + "\n");
  // The installer is still started after a failed channel, and the failure remains the last line.
  // FAILED is a string_view, so it is converted before the concatenation.
  EXPECT_TRUE(r.err.ends_with(std::string("info: downloading self-update\n") + std::string(FAILED))) << r.err;
  EXPECT_EQ(wait_for_report(), "--self-replace\n");
}

}  // namespace
