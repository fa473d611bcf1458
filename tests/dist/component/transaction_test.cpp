/*
 * Applies component operations to a small prefix on disk and compares snapshots of its tree from
 * before and after. A transaction that goes out of scope undoes its changes newest first; one
 * handed to transaction_commit keeps them. Two things on disk carry that state: a journal inside
 * the prefix that records the changes, and a work directory below tmp with the backups those
 * records name. recover_transaction picks these up when an earlier rollback or commit could not
 * finish. Injected faults make chosen file calls fail, and the notices gathered in `seen` tell
 * which path was taken.
 */
#include "src/dist/component/transaction.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tests/dist/component/prefix_fixture.h"

namespace component_tests {
namespace {

using namespace vizadi;
using namespace vizadi::dist::component;
namespace fault = platform::fault;

// Compared as the whole list of texts, so a rollback that also sends an error or a warning fails
// the test.
const std::string rolling_back = "rolling back changes";

// Everything is public because the operation lambdas reach the fixture through a TransactionTest&,
// and protected members cannot be reached that way from the class TEST_F derives.
class TransactionTest : public PrefixTest {
 public:
  fs::path outside = root / "outside";

  TransactionTest() {
    put(prefix_dir / "bin" / "velkc", "old velkc");
    put(prefix_dir / "share" / "doc" / "index.html", "docs");
    // Also makes lib/velklib, the journal's folder, so that opening a transaction adds only the
    // journal file to a snapshot of this prefix.
    put(prefix_dir / "lib" / "velklib" / "components", "velkc\n");
    put(outside / "file", "outside file");
    put(outside / "dir" / "sub" / "f", "outside tree");
  }

  // Goes round the transaction. For the change to be undone, the path must first be announced with
  // transaction_add_file or transaction_modify_file.
  void write(const fs::path& rel, const std::string& text) { spit(prefix_dir / rel, text); }
};

struct OpCase {
  const char* what;
  std::function<Result<>(Transaction&, TransactionTest&)> op;
  // False where the operation succeeds and is recorded as a change but leaves the tree as it was.
  bool changes_prefix = true;
};

// Every operation, undone on release and kept on commit; no backup outlives
// the transaction either way.
TEST_F(TransactionTest, EachOperationIsUndoneOrKept) {
  const OpCase cases[] = {
      {"add_file",
       [](Transaction& tx, TransactionTest& t) -> Result<> {
         auto file = TRY(transaction_add_file(tx, "velkc", "bin/new"));
         t.write("bin/new", "added");
         return {};
       }},
      {"copy_file", [](Transaction& tx,
                       TransactionTest& t) { return transaction_copy_file(tx, "c", "bin/copy", t.outside / "file"); }},
      {"copy_dir", [](Transaction& tx,
                      TransactionTest& t) { return transaction_copy_dir(tx, "c", "share/tree", t.outside / "dir"); }},
      {"move_file", [](Transaction& tx,
                       TransactionTest& t) { return transaction_move_file(tx, "c", "bin/moved", t.outside / "file"); }},
      {"move_dir", [](Transaction& tx,
                      TransactionTest& t) { return transaction_move_dir(tx, "c", "share/moved", t.outside / "dir"); }},
      {"remove_file",
       [](Transaction& tx, TransactionTest&) { return transaction_remove_file(tx, "velkc", "bin/velkc"); }},
      {"remove_dir", [](Transaction& tx, TransactionTest&) { return transaction_remove_dir(tx, "docs", "share"); }},
      {"modify existing file",
       [](Transaction& tx, TransactionTest& t) -> Result<> {
         // Has to come before the write, while the old content is still there to be backed up.
         TRY(transaction_modify_file(tx, "lib/velklib/components"));
         t.write("lib/velklib/components", "velkc\ntolva\n");
         return {};
       }},
      {"modify missing file",
       [](Transaction& tx, TransactionTest& t) -> Result<> {
         // There is nothing to back up here, so undoing means deleting whatever stands at the path
         // afterwards.
         TRY(transaction_modify_file(tx, "lib/velklib/new"));
         t.write("lib/velklib/new", "new");
         return {};
       }},
      {"modify where a directory stands",
       [](Transaction& tx, TransactionTest&) { return transaction_modify_file(tx, "share"); }, false},
  };
  for (const auto& c : cases) {
    for (bool commit : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (commit ? " committed" : " rolled back"));
      // Put back each round, because the move cases take their source away.
      put(outside / "file", "outside file");
      put(outside / "dir" / "sub" / "f", "outside tree");
      // Taken before the transaction opens, so the journal is not part of it.
      Tree before = snapshot(prefix_dir);
      seen.clear();
      Tree after;
      {
        auto tx = transaction();
        auto r = c.op(tx, *this);
        ASSERT_TRUE(r) << r.error().message();
        // A whole directory tree copied or moved still counts as a single change.
        ASSERT_EQ(tx.changes().size(), 1u);
        after = snapshot(prefix_dir);
        // erase returns how many entries it removed, so this proves the journal was there and also
        // takes it out of the later comparisons.
        EXPECT_EQ(after.erase("lib/velklib/journal"), 1u);  // gone once the transaction is
        EXPECT_EQ(after != before, c.changes_prefix);
        // The commit moves the transaction out of tx, so the end of the scope has nothing left to
        // roll back. Without the commit, that same scope end is the rollback under test.
        if (commit) transaction_commit(std::move(tx));
      }
      EXPECT_EQ(snapshot(prefix_dir), commit ? after : before);
      EXPECT_EQ(texts(), commit ? std::vector<std::string>{} : std::vector<std::string>{rolling_back});
      EXPECT_TRUE(tmp_is_empty());
      if (commit) {  // back to the start for the next case
        fs::remove_all(prefix_dir);
        // A snapshot gives a directory the content "<dir>", and that value decides between making
        // a folder and writing a file.
        for (const auto& [rel, content] : before)
          content == "<dir>" ? void(fs::create_directories(prefix_dir / rel)) : put(prefix_dir / rel, content);
      }
    }
  }
}

TEST_F(TransactionTest, ReleasingAnEmptyTransactionAnnouncesOnlyTheRollback) {
  { auto tx = transaction(); }
  // The notice is sent even with no change to undo, and `seen` pins its level as well as its text.
  EXPECT_EQ(seen, (std::vector<Seen>{{rolling_back, NotificationLevel::Info}}));
  seen.clear();
  transaction_commit(transaction());
  EXPECT_TRUE(seen.empty());
}

// An uninstall followed by an install at the same path: the new content
// goes first, then the old one comes back.
TEST_F(TransactionTest, ReplacementAtOnePathIsUndoneNewestFirst) {
  Tree before = snapshot(prefix_dir);
  {
    // Undoing bin/velkc has to delete the added file and then bring back the backup. Oldest first,
    // the old velkc would return and then be deleted as the added file. The same holds for
    // share/doc, removed and then moved in.
    auto tx = transaction();
    ASSERT_TRUE(transaction_remove_file(tx, "velkc", "bin/velkc"));
    ASSERT_TRUE(transaction_add_file(tx, "velkc", "bin/velkc"));
    write("bin/velkc", "new velkc");
    ASSERT_TRUE(transaction_remove_dir(tx, "docs", "share/doc"));
    put(outside / "doc" / "index.html", "new docs");
    ASSERT_TRUE(transaction_move_dir(tx, "docs", "share/doc", outside / "doc"));
    // Shows that the new tree really replaced the old one, so the equal snapshots below are the
    // work of the rollback.
    EXPECT_EQ(slurp(prefix_dir / "share/doc/index.html"), "new docs");
  }
  EXPECT_EQ(snapshot(prefix_dir), before);
  EXPECT_TRUE(tmp_is_empty());
}

// Every directory made for a new file is undone with it, so a directory
// that was removed and then made again as a parent comes back from its
// backup without a word.
TEST_F(TransactionTest, DirectoriesMadeAsParentsAreUndoneToo) {
  Tree before = snapshot(prefix_dir);
  {
    auto tx = transaction();
    // Removed from the inside out, which makes three backups: the page, then an empty doc, then an
    // empty share. They come back in the opposite order, each parent before what belongs in it.
    ASSERT_TRUE(transaction_remove_file(tx, "docs", "share/doc/index.html"));
    ASSERT_TRUE(transaction_remove_dir(tx, "docs", "share/doc"));
    ASSERT_TRUE(transaction_remove_dir(tx, "docs", "share"));
    // Makes share, share/doc and share/doc/html again as parents. If the undo left share or
    // share/doc standing, the backed-up directory would find its place taken.
    ASSERT_TRUE(transaction_copy_file(tx, "docs", "share/doc/html/index.html", outside / "file"));
    // Neither etc nor etc/velk exists yet, and the final snapshot matches only if both are gone
    // again.
    ASSERT_TRUE(transaction_modify_file(tx, "etc/velk/config"));
    write("etc/velk/config", "new");
  }
  EXPECT_EQ(snapshot(prefix_dir), before);
  EXPECT_EQ(texts(), std::vector<std::string>{rolling_back});
  EXPECT_TRUE(tmp_is_empty());
}

// A first install: the prefix itself is made, and goes again when the
// transaction is rolled back; committed, nothing of the journal is left.
TEST_F(TransactionTest, APrefixMadeByTheTransactionGoesWithIt) {
  const fs::path fresh = root / "toolchains" / "fresh";
  // The rolled back round comes first and must leave no prefix, so the committed round starts from
  // nothing as well.
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    {
      auto tx = Transaction::open(vizadi::dist::InstallPrefix::from(fresh), cfg, notify);
      ASSERT_TRUE(tx);
      ASSERT_TRUE(transaction_copy_file(*tx, "velkc", "bin/velkc", outside / "file"));
      EXPECT_TRUE(fs::exists(fresh / "lib/velklib/journal"));
      if (commit) transaction_commit(std::move(*tx));
    }
    // There is no lib entry: the folders made only to hold the journal go with it on commit.
    const Tree installed{{"bin", "<dir>"}, {"bin/velkc", "outside file"}};
    EXPECT_EQ(snapshot(fresh), commit ? installed : Tree{});
    EXPECT_EQ(fs::exists(fresh), commit);
    EXPECT_TRUE(tmp_is_empty());
  }
}

// A copy that fails part way takes back what it copied.
TEST_F(TransactionTest, AFailedCopyLeavesNothing) {
  // With two files in the tree, one copy can succeed before the next one fails.
  put(outside / "dir" / "sub" / "g", "second file");
  Tree before = snapshot(prefix_dir);
  auto tx = transaction();
  {
    // One failure after one call let through: the first file is copied and the second gets EIO.
    // The order in which the two are visited does not matter.
    fault::Scoped failing(fault::Op::CopyFile, EIO, 1, 1);
    auto r = transaction_copy_dir(tx, "c", "share/tree", outside / "dir");
    ASSERT_FALSE(r);
  }
  EXPECT_FALSE(fs::exists(prefix_dir / "share/tree"));
  EXPECT_TRUE(tx.changes().empty());
  // Committed rather than released, so no rollback can do the tidying that the failed copy owed.
  transaction_commit(std::move(tx));
  EXPECT_EQ(snapshot(prefix_dir), before);
}

// The commit is recorded before the clean-up that must not be lost to a
// kill runs, and the journal goes after it.
TEST_F(TransactionTest, TheCommitIsRecordedBeforeItsCleanUpRuns) {
  const fs::path journal = prefix_dir / "lib/velklib/journal";
  auto tx = transaction();
  ASSERT_TRUE(transaction_remove_file(tx, "velkc", "bin/velkc"));
  std::string seen_journal;
  // The callback runs in the middle of the commit, the only moment when the journal already holds
  // the commit record and has not yet been removed.
  transaction_commit(std::move(tx), [&] { seen_journal = slurp(journal); });
  // A record gives the operation, the path in the prefix and, for a removal, the name of its
  // backup. Only the end is compared, because a header line comes first.
  EXPECT_TRUE(seen_journal.ends_with("\nremove-file bin/velkc b1\ncommitted\n")) << seen_journal;
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(prefix_dir / "bin/velkc"));
  EXPECT_TRUE(tmp_is_empty());
}

// A commit whose record cannot be written must not leave a journal that
// would roll back over deleted backups: the journal goes first, and when it
// cannot, the backups stay for the next run to restore the old state.
TEST_F(TransactionTest, ACommitThatCannotBeRecordedTakesTheJournalFirst) {
  const fs::path journal = prefix_dir / "lib/velklib/journal";
  const Tree before = snapshot(prefix_dir);
  // Returns a live transaction with one backup and one new file at the same path. It uses EXPECT
  // because a fatal assertion cannot be used in a lambda that returns a value.
  auto change = [&] {
    auto tx = transaction();
    EXPECT_TRUE(transaction_remove_file(tx, "velkc", "bin/velkc"));
    EXPECT_TRUE(transaction_copy_file(tx, "velkc", "bin/velkc", outside / "file"));
    return tx;
  };
  const std::string unrecorded = "could not write journal file: '" + journal.string() + "'";

  seen.clear();
  {
    auto tx = change();
    // Set only after both changes are recorded, so it hits the commit record. Any earlier, the
    // changes themselves could fail.
    fault::Scoped full(fault::Op::Write, ENOSPC);
    transaction_commit(std::move(tx));
  }
  EXPECT_EQ(seen, (std::vector<Seen>{{unrecorded, NotificationLevel::Error}}));
  EXPECT_FALSE(fs::exists(journal));
  // The commit still counts although its record failed: the new content stays and no rollback is
  // announced.
  EXPECT_EQ(slurp(prefix_dir / "bin/velkc"), "outside file");
  EXPECT_TRUE(tmp_is_empty());
  auto recovered = recover_transaction(prefix, cfg, notify);
  ASSERT_TRUE(recovered);
  // False means that recovery found nothing to undo, as there is no journal any more.
  EXPECT_FALSE(*recovered);
  EXPECT_EQ(slurp(prefix_dir / "bin/velkc"), "outside file");

  // Brings the prefix back to `before`, which the recovery below is compared with.
  write("bin/velkc", "old velkc");
  seen.clear();
  {
    auto tx = change();
    // Two faults wait together: the commit record fails first, then the removal of the journal
    // that should make up for it.
    fault::fail_next(fault::Op::Write, ENOSPC);
    fault::fail_next(fault::Op::RemoveFile, EIO);
    transaction_commit(std::move(tx));
    // Drops any fault not yet used, so that the recovery below meets none.
    fault::clear();
  }
  EXPECT_EQ(seen, (std::vector<Seen>{
                      {unrecorded, NotificationLevel::Error},
                      {"could not remove 'journal' file: '" + journal.string() + "'", NotificationLevel::Error}}));
  EXPECT_TRUE(fs::exists(journal));
  // The journal still names b1, so the backup must outlive it; otherwise the recovery could not
  // restore velkc.
  EXPECT_FALSE(tmp_is_empty());
  recovered = recover_transaction(prefix, cfg, notify);
  ASSERT_TRUE(recovered) << recovered.error().message();
  // True means a change was rolled back. Although transaction_commit was called, the old velkc
  // returns, because the journal never said that it was committed.
  EXPECT_TRUE(*recovered);
  EXPECT_EQ(snapshot(prefix_dir), before);
  EXPECT_TRUE(tmp_is_empty());
}

// The first undo, or cut of its record, that fails stops the rollback:
// that change and the older ones stay recorded, with their backups, and
// each recovery tries again until the fault is gone.
TEST_F(TransactionTest, AFailedUndoStopsTheRollbackForTheNextRunToFinish) {
  const fs::path journal = prefix_dir / "lib/velklib/journal";
  const fs::path work = tmp / (vizadi::dist::prefix_key(prefix) + ".tx");
  // The header names the work directory, which is how a journal is tied to its backups.
  const std::string header = "vizadi-journal 1 " + work.filename().string() + " -\n";
  const std::string unfinished =
      "could not finish rolling back '" + prefix_dir.string() + "'; the next run will finish it";
  const std::string recovering = "the last change to '" + prefix_dir.string() + "' was interrupted; rolling it back";
  const std::string restoring = "could not rename component file from '" + (work / "b1").string() + "' to '" +
                                (prefix_dir / "bin/velkc").string() + "'";
  struct Case {
    const char* what;
    fault::Op op;
    unsigned skip;  // undos (or cuts) that go through first
    std::string error;
    std::string left;  // the records that stay
  };
  // Each undo is done before its record is cut. A failure between the two leaves a record too
  // many, which can be repeated, rather than a change that nothing remembers.
  const Case cases[] = {
      // The undos run d, c, then velkc, whose backup cannot come back.
      {"restoring a backup", fault::Op::Rename, 0, restoring,
       "add-file bin/a\nadd-file bin/b\nremove-file bin/velkc b1\n"},
      // Undone, but still recorded: undone again, to no effect.
      {"cutting a record", fault::Op::Truncate, 1, "could not write journal file: '" + journal.string() + "'",
       "add-file bin/a\nadd-file bin/b\nremove-file bin/velkc b1\nadd-file bin/c\n"},
  };
  // Taken once for both cases, as each case ends with a full recovery to this state.
  const Tree before = snapshot(prefix_dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    {
      auto tx = transaction();
      for (const char* name : {"bin/a", "bin/b"}) ASSERT_TRUE(transaction_add_file(tx, "c", name));
      ASSERT_TRUE(transaction_remove_file(tx, "velkc", "bin/velkc"));
      for (const char* name : {"bin/c", "bin/d"}) ASSERT_TRUE(transaction_add_file(tx, "c", name));
      // Set last, so the operations above run untouched and the fault meets the rollback at the
      // end of this scope. The count of 1000 keeps it going through the failed recovery too, until
      // it is cleared.
      fault::fail_next(c.op, EIO, 1000, c.skip);
    }
    // A rollback on release has no caller to hand its error to, so the error is sent as a notice
    // between the start and the warning.
    EXPECT_EQ(seen, (std::vector<Seen>{{rolling_back, NotificationLevel::Info},
                                       {c.error, NotificationLevel::Error},
                                       {unfinished, NotificationLevel::Warn}}));
    EXPECT_EQ(slurp(journal), header + c.left);
    EXPECT_EQ(slurp(work / "b1"), "old velkc");
    EXPECT_FALSE(fs::exists(prefix_dir / "bin/velkc"));
    // The newest change was undone before the failure, in both cases.
    EXPECT_FALSE(fs::exists(prefix_dir / "bin/d"));

    // While the fault lasts, every recovery fails the same way and keeps it all.
    seen.clear();
    // The rollback has already used up the skipped call, so the first cut tried here fails at once
    // and the record of bin/c stays.
    auto recovered = recover_transaction(prefix, cfg, notify);
    ASSERT_FALSE(recovered);
    // Here the error goes back to the caller, so `seen` holds only the two warnings.
    EXPECT_EQ(recovered.error().message(), c.error);
    EXPECT_EQ(seen, (std::vector<Seen>{{recovering, NotificationLevel::Warn}, {unfinished, NotificationLevel::Warn}}));
    EXPECT_EQ(slurp(journal), header + c.left);
    EXPECT_EQ(slurp(work / "b1"), "old velkc");

    fault::clear();
    seen.clear();
    recovered = recover_transaction(prefix, cfg, notify);
    ASSERT_TRUE(recovered) << recovered.error().message();
    EXPECT_TRUE(*recovered);
    EXPECT_EQ(texts(), std::vector<std::string>{recovering});
    EXPECT_EQ(snapshot(prefix_dir), before);
    EXPECT_TRUE(tmp_is_empty());
  }
}

// panic throws, so the transaction is destroyed while the stack unwinds and its destructor does
// the rollback. An exception escaping from that destructor would end the program.
TEST_F(TransactionTest, APanicUnwindingRollsBack) {
  Tree before = snapshot(prefix_dir);
  try {
    auto tx = transaction();
    ASSERT_TRUE(transaction_remove_dir(tx, "docs", "share"));
    panic("boom");
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "boom");
  }
  EXPECT_EQ(snapshot(prefix_dir), before);
  EXPECT_EQ(texts(), std::vector<std::string>{rolling_back});
}

TEST_F(TransactionTest, PathsOutsideThePrefixAreInvariantFailures) {
  struct Case {
    fs::path relpath;
    std::string message;
  };
  const std::string absolute = "assertion failed: relpath.is_relative()";
  const std::string parent = "assertion failed: relpath has no \"..\" component";
  Tree before = snapshot(prefix_dir);
  // The last path starts inside the prefix but climbs out of it: bin/../../escape comes to
  // ../escape.
  for (const auto& c : {Case{"/etc/passwd", absolute}, Case{"..", parent}, Case{"../escape", parent},
                        Case{"bin/../../escape", parent}}) {
    SCOPED_TRACE(c.relpath.string());
    std::vector<std::function<void(Transaction&)>> ops = {
        [&](Transaction& tx) { (void)transaction_add_file(tx, "c", c.relpath); },
        [&](Transaction& tx) { (void)transaction_move_dir(tx, "c", c.relpath, outside / "dir"); },
        [&](Transaction& tx) { (void)transaction_remove_file(tx, "c", c.relpath); },
        [&](Transaction& tx) { (void)transaction_remove_dir(tx, "c", c.relpath); },
        [&](Transaction& tx) { (void)transaction_modify_file(tx, c.relpath); },
    };
    for (const auto& op : ops) {
      seen.clear();
      try {
        auto tx = transaction();
        // An earlier valid change, so the snapshot below also proves that the panic undoes what
        // came before the bad path.
        ASSERT_TRUE(transaction_add_file(tx, "c", "bin/earlier"));
        op(tx);
        // Reached only if the operation returned. It is not fatal, so the remaining operations are
        // still tried.
        ADD_FAILURE() << "no panic";
      } catch (const Panic& p) {
        EXPECT_EQ(p.message(), c.message);
      }
      EXPECT_EQ(snapshot(prefix_dir), before);
      EXPECT_EQ(texts(), std::vector<std::string>{rolling_back});
    }
  }
  // This tree was the source of the refused moves, so the path has to be checked before the source
  // is touched.
  EXPECT_TRUE(fs::exists(root / "outside/dir/sub/f"));
}

// A failed operation records nothing, leaves no backup, and the transaction
// stays usable.
TEST_F(TransactionTest, FailedOperationsRecordNothing) {
  // The link's target does not exist, so fs::exists calls the path free, while creating a file
  // through the link would make root/planted.
  fs::create_symlink(root / "planted", prefix_dir / "bin" / "dangling");
  auto tx = transaction();
  struct Case {
    const char* what;
    Result<> result;
    std::string message;
  };
  // The operations run here, in list order and on one transaction, before any result is checked. A
  // failure that upset the transaction would show in the cases after it.
  const Case cases[] = {
      {"file over a file", transaction_copy_file(tx, "velkc", "bin/velkc", outside / "file"),
       "failed to install component: 'velkc', detected conflict: '\"bin/velkc\"'"},
      {"file over a directory", transaction_move_file(tx, "docs", "share", outside / "file"),
       "failed to install component: 'docs', detected conflict: '\"share\"'"},
      // Not made yet, and still not a package's to take.
      {"file as the journal", transaction_move_file(tx, "velkc", "lib/velklib/journal", outside / "file"),
       "failed to install component: 'velkc', detected conflict: '\"lib/velklib/journal\"'"},
      {"missing file", transaction_remove_file(tx, "velkc", "bin/gone"),
       "failure removing component 'velkc', directory does not exist: '\"bin/gone\"'"},
      {"missing dir", transaction_remove_dir(tx, "docs", "share/gone"),
       "failure removing component 'docs', directory does not exist: '\"share/gone\"'"},
      {"planted link",
       [&]() -> Result<> {
         // Drops the value that transaction_add_file returns on success, so that the case fits
         // Result<>.
         TRY(transaction_add_file(tx, "velkc", "bin/dangling"));
         return {};
       }(),
       "error creating file '" + (prefix_dir / "bin/dangling").string() + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().message(), c.message);
  }
  EXPECT_TRUE(tx.changes().empty());
  // This is the transaction's own work directory, where a backup left by a failed removal would
  // lie.
  EXPECT_TRUE(fs::is_empty(tx.temp_cfg().root_directory));
  EXPECT_FALSE(fs::exists(root / "planted"));
  // Two of the refused operations were moves from this file, so a conflict must be found before
  // the source is taken.
  EXPECT_EQ(slurp(outside / "file"), "outside file");
  ASSERT_TRUE(transaction_remove_file(tx, "velkc", "bin/velkc"));
  EXPECT_EQ(tx.changes().size(), 1u);
}

TEST_F(TransactionTest, OnlyTheOwnerRollsBack) {
  Tree before = snapshot(prefix_dir);
  auto first = transaction();
  ASSERT_TRUE(transaction_remove_file(first, "velkc", "bin/velkc"));
  // Ownership passes to `owner`. From here on `first` is an empty shell, and destroying it or
  // anything moved from it must do nothing.
  Transaction owner = std::move(first);
  { Transaction dead = std::move(first); }  // moved from twice: nothing to undo
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(fs::exists(prefix_dir / "bin/velkc"));

  // One transaction at a time on a prefix.
  try {
    (void)transaction();
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "a second transaction was opened on '" + prefix_dir.string() + "'");
  }
  // The refused open left the live transaction alone: no rollback was announced.
  EXPECT_TRUE(seen.empty());

  // Assigning over a live transaction releases it first.
  auto other = Transaction::open(vizadi::dist::InstallPrefix::from(root / "other"), cfg, notify);
  ASSERT_TRUE(other);
  // The old transaction in `owner` is rolled back by the assignment itself, which the snapshot and
  // the single notice show. Afterwards `owner` holds the one on root/other.
  owner = std::move(*other);
  EXPECT_EQ(snapshot(prefix_dir), before);
  EXPECT_EQ(texts(), std::vector<std::string>{rolling_back});
  transaction_commit(std::move(owner));
  // Still the one notice from the assignment: committing the second transaction adds none.
  EXPECT_EQ(texts(), std::vector<std::string>{rolling_back});
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace component_tests
