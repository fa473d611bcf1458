// Updates killed in a child process at their k-th change to the file
// system, for every k of a small channel, and the runs after them: each
// finishes what the killed one left, and a second process waits for a live
// one instead of taking it for dead.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "src/dist/component/journal.h"
#include "src/dist/prefix_lock.h"
#include "tests/dist/update_fixture.h"

namespace dist_tests {
namespace {

namespace dn = dist_notification;

constexpr int KILLED = 86;
const std::string recovering = "the last change to '";

// The notification after which a child starts counting its changes.
using Arm = std::function<bool(const DistNotification&)>;
// The transaction's first step: removing or installing a component.
bool transaction_begins(const DistNotification& n) {
  return std::holds_alternative<dn::RemovingPreviousComponent>(n) || std::holds_alternative<dn::RemovingComponent>(n) ||
         std::holds_alternative<dn::InstallingComponent>(n);
}
bool recovery_begins(const DistNotification& n) { return std::holds_alternative<dn::RecoveringInterruptedChanges>(n); }

// What differs between two trees, by path: the contents are large.
std::string differences(const Tree& got, const Tree& want) {
  std::string out;
  for (const auto& [path, content] : got)
    if (!want.contains(path))
      out += "extra: " + path + "\n";
    else if (want.at(path) != content)
      out += "changed: " + path + "\n";
  for (const auto& [path, content] : want)
    if (!got.contains(path)) out += "missing: " + path + "\n";
  return out;
}
#define EXPECT_TREE(got, want) EXPECT_EQ(differences(got, want), "")

class Recovery : public UpdateTest {
 protected:
  // Hundreds of runs, each flushing its files: in memory where possible.
  Recovery() : UpdateTest(Transport::File, test_support::memory_scratch_dir()) {}

  // Runs `work` in a child process that ends at its `nth` change after the
  // notification `arm`; true when it was killed, false when `work` ended
  // first (and succeeded).
  bool killed_at(unsigned nth, const Arm& arm, const std::function<Result<>(const DownloadCfg&)>& work) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      bool armed = false;
      const DistNotifyHandler handler = [&](const DistNotification& n) {
        if (!armed && arm(n)) {
          armed = true;
          platform::fault::exit_at_change(nth, KILLED);
        }
      };
      const DownloadCfg child_cfg{cfg.dist_root, temp_cfg, download_dir, handler};
      ::_exit(work(child_cfg) ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
      throw std::runtime_error("the child did not end by itself");
    if (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != KILLED) throw std::runtime_error("the child failed");
    return WEXITSTATUS(status) == KILLED;
  }
  // The update, killed at its `nth` change.
  bool update_killed_at(unsigned nth) {
    return killed_at(nth, transaction_begins, [&](const DownloadCfg& c) -> Result<> {
      TRY(update_toolchain_from_dist(c, std::nullopt, stable, prefix, false));
      return {};
    });
  }
  // The recovery alone, killed at its `nth` change.
  bool recovery_killed_at(unsigned nth) {
    return killed_at(nth, recovery_begins,
                     [&](const DownloadCfg& c) { return recover_interrupted_changes(prefix, c); });
  }

  // An update that fails for its own reasons, after its recovery: the
  // server is gone.
  Result<std::optional<std::string>> failing_update() {
    const std::string dist_root = cfg.dist_root;
    cfg.dist_root = "file://" + (root / "no-server").string();
    auto result = update();
    cfg.dist_root = dist_root;
    return result;
  }

  // The old toolchain as a kill finds it: its tree, kept aside, and its
  // update hash; the new release is published, and `new_tree` is what a
  // fresh install of it holds.
  struct Installed {
    Tree tree;
    std::string hash;
  };
  Installed install_old() {
    install_first();
    fs::copy(prefix_dir, saved, fs::copy_options::recursive);
    publish(channel("2026-02-01", "2.0.0"));
    new_tree = fresh_install();
    return {snapshot(prefix_dir), stored_hash()};
  }
  // Back to the old toolchain (none when its tree is empty), nothing
  // cached.
  void restore(const Installed& old) {
    fs::remove_all(prefix_dir);
    fs::remove_all(root / "update-hashes");
    fs::remove_all(download_dir);
    if (old.tree.empty()) return;
    fs::copy(saved, prefix_dir, fs::copy_options::recursive);
    put(root / "update-hashes" / prefix_dir.filename(), old.hash);
  }
  Tree fresh_install() {
    const fs::path dir = root / "toolchains" / "fresh";
    update_ok(dir);
    return snapshot(dir);
  }
  // The killed run got as far as recording its commit.
  bool past_commit() const {
    const fs::path journal = prefix.manifest_file(component::JOURNAL_FILE);
    if (fs::exists(journal)) return slurp(journal).ends_with("committed\n");
    return snapshot(prefix_dir) == new_tree;
  }

  // The run after the `nth` kill: every other one fails by itself and
  // leaves `recovered` (the old toolchain, none at all for a first install,
  // or the new one once the commit was recorded); the others succeed and
  // leave a fresh install. Either
  // shows one warning when there was a journal, and leaves nothing behind.
  void expect_next_run_finishes(unsigned nth, const Tree& recovered) {
    const bool journal = component::has_journal(prefix);
    if (nth % 2 == 0) {
      ASSERT_FALSE(failing_update());
      EXPECT_TREE(snapshot(prefix_dir), recovered);
      if (recovered.empty()) {
        EXPECT_FALSE(fs::exists(prefix_dir));
      }
    } else {
      auto result = update();
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_TREE(snapshot(prefix_dir), new_tree);
      EXPECT_TRUE(file_names(download_dir).empty()) << testing::PrintToString(file_names(download_dir));
    }
    EXPECT_EQ(std::ranges::count_if(shown(), [](const std::string& s) { return s.starts_with(recovering); }),
              journal ? 1 : 0);
    EXPECT_TRUE(tmp_is_empty()) << testing::PrintToString(file_names(tmp));
  }

  const fs::path saved = root / "saved";
  Tree new_tree;
};

// Every kill during an update is finished by the next run. One that fails
// itself (every other kill) leaves the old toolchain, or the new one when
// the kill came after the commit was recorded; a plain rerun (the others)
// ends with exactly a fresh install.
TEST_F(Recovery, AnUpdateKilledAtAnyChangeIsFinishedByTheNextRun) {
  const Installed old = install_old();
  unsigned nth = 1, committed_from = 0;
  for (; !HasFailure(); ++nth) {
    SCOPED_TRACE("killed at change " + std::to_string(nth));
    restore(old);
    if (!update_killed_at(nth)) break;
    if (!committed_from && past_commit()) committed_from = nth;
    expect_next_run_finishes(nth, committed_from ? new_tree : old.tree);
  }
  // The whole transaction was covered, its commit and its clean-up too.
  EXPECT_GT(committed_from, 100u);
  EXPECT_GT(nth, committed_from + 10);
}

// A recovery killed between two of its undos, or while it cleans up after a
// commit, is finished by the next run.
TEST_F(Recovery, ARecoveryKilledAtAnyChangeIsFinishedByTheNextRun) {
  const Installed old = install_old();
  // The kill just before the commit is recorded leaves the most to undo;
  // the one just after it, the most to clean up.
  unsigned low = 1, high = 2;
  for (;; high *= 2) {
    restore(old);
    if (!update_killed_at(high) || past_commit()) break;
    low = high;
  }
  while (high - low > 1) {
    const unsigned middle = (low + high) / 2;
    restore(old);
    ASSERT_TRUE(update_killed_at(middle));
    (past_commit() ? high : low) = middle;
  }
  for (unsigned first : {low, high}) {
    for (unsigned nth = 1; !HasFailure(); ++nth) {
      SCOPED_TRACE("update killed at " + std::to_string(first) + ", its recovery at " + std::to_string(nth));
      restore(old);
      ASSERT_TRUE(update_killed_at(first));
      if (!recovery_killed_at(nth)) break;
      expect_next_run_finishes(nth, first == low ? old.tree : new_tree);
    }
  }
}

// A first install killed anywhere is removed by the next run, which then
// installs cleanly.
TEST_F(Recovery, AKilledFirstInstallIsRemovedByTheNextRun) {
  publish(channel("2026-02-01", "2.0.0"));
  new_tree = fresh_install();
  const Installed none{{}, ""};
  bool committed = false;
  for (unsigned nth = 1; !HasFailure(); ++nth) {
    SCOPED_TRACE("killed at change " + std::to_string(nth));
    restore(none);
    if (!update_killed_at(nth)) break;
    committed = committed || past_commit();
    expect_next_run_finishes(nth, committed ? new_tree : Tree{});
  }
}

// A second process that finds a transaction under way waits for it, and
// does not roll it back.
TEST_F(Recovery, ASecondProcessWaitsForTheLiveTransaction) {
  install_old();

  int paused[2], resume[2];
  ASSERT_EQ(::pipe(paused), 0);
  ASSERT_EQ(::pipe(resume), 0);
  const pid_t live = ::fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    // Stops in the middle: every old component removed, nothing installed.
    bool stopped = false;
    const DistNotifyHandler handler = [&](const DistNotification& n) {
      if (stopped || !std::holds_alternative<dn::InstallingComponent>(n)) return;
      stopped = true;
      char byte = 0;
      if (::write(paused[1], "x", 1) != 1 || ::read(resume[0], &byte, 1) != 1) ::_exit(3);
    };
    const DownloadCfg child_cfg{cfg.dist_root, temp_cfg, download_dir, handler};
    ::_exit(update_toolchain_from_dist(child_cfg, std::nullopt, stable, prefix, false) ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(paused[0], &byte, 1), 1);
  ASSERT_TRUE(component::has_journal(prefix));
  const Tree midway = snapshot(prefix_dir);

  const pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) ::_exit(recover_interrupted_changes(prefix, cfg) ? 0 : 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(::waitpid(second, &status, WNOHANG), 0) << "the second process did not wait";
  EXPECT_TREE(snapshot(prefix_dir), midway);

  ASSERT_EQ(::write(resume[1], "x", 1), 1);
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TREE(snapshot(prefix_dir), new_tree);
  EXPECT_TRUE(tmp_is_empty());
  for (int fd : {paused[0], paused[1], resume[0], resume[1]}) ::close(fd);
}

// A journal that names anything outside the prefix and the transaction's
// directory, or is not one of ours, is refused, and nothing is touched.
TEST_F(Recovery, AJournalThatCannotBeTrustedIsRefused) {
  install_first();
  put(root / "outside", "outside");
  // A link in the prefix to a folder outside it: an undo through it would
  // act there.
  put(root / "elsewhere" / "victim" / "file", "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", prefix_dir / "evil");
  const std::string work = prefix_key(prefix) + ".tx";
  const std::string header = "vizadi-journal 1 " + work + " -\n";
  struct Case {
    std::string journal;
    std::string fault;
  };
  const Case cases[] = {
      {header + "add-file ../outside\n", "line 2: the path '../outside' does not lie inside the prefix"},
      {header + "add-file " + (root / "outside").string() + "\n",
       "line 2: the path '" + (root / "outside").string() + "' does not lie inside the prefix"},
      {header + "add-dir lib/./velklib\n", "line 2: the path 'lib/./velklib' does not lie inside the prefix"},
      {header + "add-file lib/velklib/journal\n",
       "line 2: the path 'lib/velklib/journal' does not lie inside the prefix"},
      {header + "add-dir evil/victim\n", "line 2: the path 'evil/victim' goes through the link 'evil'"},
      {header + "remove-file evil/victim/file b1\n",
       "line 2: the path 'evil/victim/file' goes through the link 'evil'"},
      {header + "remove-file bin/velkc.exe ../../outside\n",
       "line 2: the backup '../../outside' does not lie inside '" + (tmp / work).string() + "'"},
      {"vizadi-journal 1 elsewhere.tx -\nadd-file bin/velkc.exe\n",
       "line 1: it names the temporary directory 'elsewhere.tx', not '" + work + "'"},
      {"vizadi-journal 1 " + work + " bin\n", "line 1: it names 'bin' as a directory that it made"},
      {"add-file bin/velkc.exe\n", "line 1: it does not begin with a journal header"},
      {header + "rename bin/velkc.exe\n", "line 2: 'rename' is not a record of a change"},
      {header + "add-file bin/velkc%2\n", "line 2: it is not in the journal's format"},
      {header + "committed\nadd-file bin/velkc.exe\n", "line 3: a record follows the commit"},
      {"no line end at all", "it has no header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.journal);
    spit(prefix.manifest_file(component::JOURNAL_FILE), c.journal);
    const Tree before = snapshot(prefix_dir);
    auto result = update();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "the journal of an interrupted change to '" + prefix_dir.string() +
                                            "' cannot be trusted, so nothing was touched: remove the toolchain "
                                            "and install it again");
    ASSERT_NE(result.error().cause(), nullptr);
    EXPECT_EQ(result.error().cause()->message(), c.fault);
    EXPECT_TRUE(component::is_untrusted_journal(result.error()));
    EXPECT_EQ(snapshot(prefix_dir), before);
    EXPECT_EQ(slurp(root / "outside"), "outside");
    EXPECT_EQ(slurp(root / "elsewhere" / "victim" / "file"), "elsewhere");
    EXPECT_TRUE(tmp_is_empty());
  }
  // Only a regular file can be a journal.
  const fs::path journal = prefix.manifest_file(component::JOURNAL_FILE);
  fs::remove(journal);
  fs::create_symlink(root / "outside", journal);
  auto result = update();
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->message(), "'" + journal.string() + "' is not a regular file");
  // Nor one that lies outside, through a link to the folder it is in.
  fs::remove(journal);
  fs::rename(prefix_dir / "lib", root / "lib");
  fs::create_directory_symlink(root / "lib", prefix_dir / "lib");
  put(journal, header + "add-file bin/velkc.exe\n");
  const Tree before = snapshot(prefix_dir);
  result = update();
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->message(), "'" + journal.string() + "' goes through the link 'lib'");
  EXPECT_EQ(snapshot(prefix_dir), before);
  EXPECT_TRUE(fs::exists(root / "lib/velklib/journal"));
}

// A link at the very path of a record is trusted: its undo removes the
// link alone, never what it points to.
TEST_F(Recovery, AnUndoRemovesALinkItselfNeverItsTarget) {
  install_first();
  const Tree v1 = snapshot(prefix_dir);
  put(root / "elsewhere" / "file", "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", prefix_dir / "bin" / "linked-dir");
  fs::create_symlink(root / "elsewhere" / "file", prefix_dir / "bin" / "linked-file");
  put(prefix.manifest_file(component::JOURNAL_FILE),
      "vizadi-journal 1 " + prefix_key(prefix) + ".tx" + " -\nadd-dir bin/linked-dir\nadd-file bin/linked-file\n");
  ASSERT_FALSE(failing_update());
  EXPECT_TREE(snapshot(prefix_dir), v1);
  EXPECT_EQ(slurp(root / "elsewhere" / "file"), "elsewhere");
  EXPECT_TRUE(tmp_is_empty());
}

// A record torn by a kill during its write is not undone: here it would
// remove the file that its change never replaced.
TEST_F(Recovery, ATornLastRecordIsIgnored) {
  install_first();
  const Tree v1 = snapshot(prefix_dir);
  const fs::path journal = prefix.manifest_file(component::JOURNAL_FILE);
  put(journal, "vizadi-journal 1 " + prefix_key(prefix) + ".tx -\nadd-file bin/velkc.exe");
  ASSERT_FALSE(failing_update());
  EXPECT_TREE(snapshot(prefix_dir), v1);
  EXPECT_TRUE(saw(recovering + prefix_dir.string() + "' was interrupted; rolling it back"));
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace dist_tests
