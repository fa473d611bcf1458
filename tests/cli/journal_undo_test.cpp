// Undoing what the journal of an interrupted change records, end to end:
// an undo never acts through a link in the toolchain, and a rollback that a
// lasting fault stops is finished by the next run once the fault is gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/process.h"
#include "src/dist/prefix_lock.h"
#include "src/toolchain/config.h"
#include "src/toolchain/install.h"
#include "src/toolchain/toolchain.h"
#include "src/toolchain/toolchain_components.h"
#include "tests/cli/handlers/handler_world.h"
#include "tests/dist/component/prefix_fixture.h"
#include "tests/support/scoped_env.h"

namespace handler_tests {
namespace {

using component_tests::snapshot;
using test_files::put;
using test_files::slurp;
namespace fault = platform::fault;

const std::string VELKC_2 = "#!/bin/sh\necho 'velkc 2.0.0 (mock)'\n";

// "stable" with a compiler of the given script and a few more files in
// each component, so that an update moves a good many of them.
test_support::MockChannel channel(const std::string& date, const std::string& velkc, const std::string& version) {
  std::vector<test_support::MockFile> velkc_files{{"bin/velkc.exe", velkc, 0755}};
  std::vector<test_support::MockFile> tolva_files{{"bin/tolva.exe", "tolva " + version, 0755}};
  for (const char* name : {"a", "b", "c"}) {
    velkc_files.push_back({std::string("lib/velkc/") + name, "velkc " + version});
    tolva_files.push_back({std::string("lib/tolva/") + name, "tolva " + version});
  }
  return test_support::mock_toolchain("stable", date, HOST, velkc_files, tolva_files);
}

class JournalUndoTest : public HandlerTest {
 protected:
  JournalUndoTest() {
    install_default(channel("2024-05-01", VELKC, "1.0.0"));
    before = snapshot(prefix);
  }

  // A plain compiler call through the proxy.
  test_support::RunResult velkc_version() const { return run({.name = "velkc", .args = {"--version"}}); }
  fs::path work_dir() const {
    return runner.vizadi_home() / "tmp" / (vizadi::dist::prefix_key(vizadi::dist::InstallPrefix::from(prefix)) + ".tx");
  }
  std::string journal_header() const { return "vizadi-journal 1 " + work_dir().filename().string() + " -\n"; }
  std::string recovering() const {
    return "warning: the last change to '" + prefix.string() + "' was interrupted; rolling it back\n";
  }
  // Only the locks of the temporary root are left.
  void expect_nothing_left_in_tmp() const {
    for (const auto& entry : fs::directory_iterator(runner.vizadi_home() / "tmp"))
      EXPECT_EQ(entry.path().extension(), ".lock") << "left behind: " << entry.path();
  }

  fs::path prefix = toolchain_dir(STABLE);
  component_tests::Tree before;
};

// A tampered journal whose newest record restores a link from the
// transaction's folder: the older records would act through it, outside the
// toolchain. The first of them stops the recovery, and nothing outside is
// touched, then or later.
TEST_F(JournalUndoTest, AnUndoNeverActsThroughALinkThatAnEarlierUndoRestored) {
  const fs::path outside = runner.root() / "outside";
  put(outside / "secret", "secret");
  put(outside / "tree" / "file", "tree");
  put(outside / "config", "config");
  const component_tests::Tree outside_before = snapshot(outside);
  fs::create_directories(work_dir());
  fs::create_directory_symlink(outside, work_dir() / "b1");
  put(work_dir() / "b2", "tampered");
  put(prefix / "lib/velklib/journal", journal_header() +
                                          "add-file evil/secret\nadd-dir evil/tree\nmodify-file evil/config b2\n"
                                          "remove-dir evil b1\n");
  const std::string untrusted = "error: the journal of an interrupted change to '" + prefix.string() +
                                "' cannot be trusted, so nothing was touched: remove the toolchain and install it "
                                "again\n";

  auto r = velkc_version();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, recovering() + untrusted + "info: caused by: the path 'evil/config' goes through the link 'evil'\n");
  EXPECT_EQ(snapshot(outside), outside_before);

  // The link now stands in the toolchain: the next run refuses the journal
  // before any undo.
  r = velkc_version();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, untrusted + "info: caused by: line 2: the path 'evil/secret' goes through the link 'evil'\n");
  EXPECT_EQ(snapshot(outside), outside_before);

  // The removal that the error asks for takes the link, not what it names.
  ok({"toolchain", "uninstall", "stable"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(prefix)));
  EXPECT_EQ(snapshot(outside), outside_before);
  expect_nothing_left_in_tmp();
}

// A toolchain folder that is itself a link (a toolchain kept on another
// disk) is recovered as any other: only links below the folder it names
// count.
TEST_F(JournalUndoTest, AToolchainFolderThatIsALinkIsRecovered) {
  const fs::path disk = runner.root() / "other-disk" / STABLE;
  fs::create_directories(disk.parent_path());
  fs::rename(prefix, disk);
  fs::create_directory_symlink(disk, prefix);
  auto child = platform::spawn(platform::Command(BREAK_TRANSACTION)
                                   .arg("kill")
                                   .arg(prefix.string())
                                   .arg((runner.vizadi_home() / "tmp").string())
                                   .set_stderr(platform::Stdio::Pipe));
  ASSERT_TRUE(child);
  auto killed = child->wait_with_output(std::chrono::seconds(30));
  ASSERT_TRUE(killed && killed->status);
  ASSERT_EQ(killed->status, 128 + SIGKILL);
  ASSERT_NE(snapshot(disk), before);

  auto r = velkc_version();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "velkc 1.0.0 (mock)\n");
  EXPECT_EQ(r.err, recovering());
  EXPECT_EQ(snapshot(disk), before);
  expect_nothing_left_in_tmp();
}

// An update whose renames all fail from the tenth on, as on a disk that
// turned read-only: its rollback stops where it cannot go on and keeps what
// it still needs. Nothing reports the half-restored toolchain as installed
// while the fault lasts, and the first run after it restores exactly the
// old toolchain.
TEST_F(JournalUndoTest, ARollbackThatALastingFaultStopsIsFinishedByTheNextRun) {
  publish(channel("2024-06-01", VELKC_2, "2.0.0"));
  // The run, in this process, where the fault can be injected; its
  // configuration, with the run's own folder, ends before the next run.
  {
    test_support::ScopedEnv env;
    env.set("USERPROFILE", runner.home().string());
    env.set("VIZADI_HOME", runner.vizadi_home().string());
    env.set("VIZADI_DIST_SERVER", server_url);
    std::vector<std::string> notes;
    auto handler = std::make_shared<const vizadi::NotifyHandler>([&](const vizadi::Notification& n) {
      if (vizadi::level(n) != vizadi::NotificationLevel::Verbose) notes.push_back(vizadi::message(n));
    });
    auto cfg = vizadi::build_config(handler);
    ASSERT_TRUE(cfg) << cfg.error().message();
    auto stable = vizadi::toolchain_by_name(**cfg, "stable", false);
    ASSERT_TRUE(stable);

    fault::fail_next(fault::Op::Rename, EIO, 1'000'000, 9);
    auto updated = vizadi::install_toolchain_from_dist(*stable, false);
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().message().starts_with("could not rename")) << updated.error().message();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes.back(), "could not finish rolling back '" + prefix.string() + "'; the next run will finish it");
    EXPECT_TRUE(notes[notes.size() - 2].starts_with("could not rename")) << notes[notes.size() - 2];
    EXPECT_TRUE(fs::exists(prefix / "lib/velklib/journal"));
    EXPECT_FALSE(fs::exists(prefix / "bin/velkc.exe")) << "the rollback stopped before it came back";

    // While the fault lasts, the component list and the proxy's first step
    // fail as the recovery does.
    fault::fail_next(fault::Op::Rename, EIO, 1'000'000);
    notes.clear();
    auto rows = vizadi::component_rows(*stable);
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().message().starts_with("could not rename")) << rows.error().message();
    auto ready = vizadi::toolchain_ready(*stable);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().message(), rows.error().message());
    fault::clear();
  }

  auto r = velkc_version();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "velkc 1.0.0 (mock)\n");
  EXPECT_EQ(r.err, recovering());
  EXPECT_EQ(snapshot(prefix), before);
  expect_nothing_left_in_tmp();
  r = vizadi({"component", "list", "--installed"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "tolva-" + HOST + "\nvelkc-" + HOST + "\n");
  EXPECT_EQ(r.err, "");
  // And it updates as any other.
  r = vizadi({"update", "stable", "--no-self-update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(velkc_version().out, "velkc 2.0.0 (mock)\n");
}

}  // namespace
}  // namespace handler_tests
