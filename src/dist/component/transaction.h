#pragma once
// Changes to an install prefix that can be undone, also by the next process
// when this one is killed. Every operation checks what it can, appends the
// record of its change to the prefix's journal (journal.h) and then makes
// the change: removed files and directories are moved aside into the
// transaction's temporary directory, files about to be rewritten are copied
// there first, and every directory made, missing parents included, is
// recorded. Committing keeps every change; releasing a transaction that was
// not committed undoes them newest first, cutting each record from the
// journal once it is undone, so a failure anywhere (a panic unwinding
// included) leaves the prefix as it was. The first undo that fails, one
// that would act through a link in the prefix included, stops the rollback:
// that change and the older ones stay recorded, with their backups. A
// journal that a killed process or a stopped rollback left is finished by
// recover_transaction, which every opening runs first.
//
// Paths given to the operations are relative to the prefix and must not be
// absolute nor contain "..": either is an invariant failure (a panic).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/owned.h"
#include "platform/file.h"
#include "src/dist/component/journal.h"
#include "src/dist/prefix.h"
#include "src/dist/prefix_lock.h"
#include "src/errors.h"
#include "src/notifications.h"
#include "src/temp.h"

namespace vizadi::dist::component {

// One owner at a time: move it into operations that may fail as a whole,
// which hand it back on success. A moved-from transaction does nothing when
// released; assigning to a live one releases (rolls back) it first.
class Transaction {
 public:
  // Takes the prefix's lock for the transaction's life (waiting while
  // another process holds it), finishes a transaction that a killed process
  // left there (recover_transaction, without the clean-up outside the
  // prefix that a caller's own recovery adds) and makes the transaction's
  // temporary directory "<key>.tx" in the root of `temp_cfg`. The prefix is copied;
  // the configuration and the handler are borrowed and must outlive the
  // transaction. One transaction at a time may be open on a prefix in this
  // process: a second is an invariant failure.
  static Result<Transaction> open(InstallPrefix prefix, const temp::Cfg& temp_cfg,
                                  const DistNotifyHandler& notify_handler);
  Transaction(Transaction&&) noexcept = default;
  Transaction& operator=(Transaction&& other) noexcept { return base::move_assign(*this, std::move(other)); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // rollback_transaction: unless committed, announces RollingBack and undoes
  // every change newest first; then removes the temporary directory with the
  // backups that are left, and the journal last. An undo that fails is sent
  // as NonFatalError, with the warning RollbackUnfinished unless the journal
  // cannot be trusted, and the journal and the directory stay.
  ~Transaction();

  const InstallPrefix& prefix() const { return prefix_; }
  // Rooted at the transaction's temporary directory, so that what is made
  // through it (unpacked packages, the registry's scratch files) goes with
  // the transaction, a killed one included. What it makes must be released
  // before the transaction; a caller that hands the transaction on to an
  // operation that may release it keeps a copy of the configuration.
  const temp::Cfg& temp_cfg() const { return *work_cfg_; }
  const DistNotifyHandler& notify_handler() const { return *notify_handler_; }
  // In the order the operations succeeded.
  const std::vector<ChangedItem>& changes() const { return changes_; }

 private:
  friend Result<std::filesystem::path> component_dest_path(Transaction&, std::string_view,
                                                           const std::filesystem::path&);
  friend Result<platform::File> transaction_add_file(Transaction&, std::string_view, const std::filesystem::path&);
  friend Result<> transaction_copy_file(Transaction&, std::string_view, const std::filesystem::path&,
                                        const std::filesystem::path&);
  friend Result<> transaction_copy_dir(Transaction&, std::string_view, const std::filesystem::path&,
                                       const std::filesystem::path&);
  friend Result<> transaction_move_file(Transaction&, std::string_view, const std::filesystem::path&,
                                        const std::filesystem::path&);
  friend Result<> transaction_move_dir(Transaction&, std::string_view, const std::filesystem::path&,
                                       const std::filesystem::path&);
  friend Result<> transaction_remove_file(Transaction&, std::string_view, const std::filesystem::path&);
  friend Result<> transaction_remove_dir(Transaction&, std::string_view, const std::filesystem::path&);
  friend Result<> transaction_modify_file(Transaction&, const std::filesystem::path&);
  friend void transaction_commit(Transaction&&, const std::function<void()>&);
  friend Result<bool> recover_transaction(const InstallPrefix&, const temp::Cfg&, const DistNotifyHandler&,
                                          const std::function<void(const std::filesystem::path&)>&);

  Transaction(PrefixLock lock, InstallPrefix prefix, temp::Dir work, const DistNotifyHandler& notify_handler,
              Journal journal);
  // Records the change, runs `step` to make it and keeps the record once it
  // succeeded. A step that fails changes nothing: `partial` steps (copies)
  // are undone, and the record is cut again.
  Result<> change(ChangedItem item, const std::function<Result<>()>& step, bool partial = false);
  // Makes, recording each, the missing directories above `relpath`.
  Result<> make_parents(const std::filesystem::path& relpath);
  // Checks the path, finds the destination, runs `step` on it and records
  // the new file or directory.
  Result<> place(std::string_view component, const std::filesystem::path& relpath, bool dir, bool partial,
                 const std::function<Result<>(const std::filesystem::path&)>& step);
  // A name for the next backup in the temporary directory; nothing there
  // bears it until the backup is made.
  std::filesystem::path new_backup();
  void release() noexcept;
  // Undoes the changes newest first, cutting each record once undone, up to
  // the first undo or cut that fails: its error, with that change and the
  // older ones left in `changes_`.
  Result<> roll_back();
  // Undoes one change where there is evidence that it was made, unless its
  // path goes through a link in the prefix (check_undo_path).
  Result<> undo(const ChangedItem& item) const;
  void report(const Error& error) const;

  std::optional<PrefixLock> lock_;  // released last
  InstallPrefix prefix_;
  std::optional<temp::Dir> work_;
  std::unique_ptr<temp::Cfg> work_cfg_;  // on the heap: temporary items point to it
  Journal journal_;
  std::vector<ChangedItem> changes_;
  std::vector<std::uint64_t> offsets_;  // where the record of each change begins
  const DistNotifyHandler* notify_handler_;
  unsigned backups_ = 0;
  bool committed_ = false;
  // Committed without its record, and the journal could not go, or a
  // rollback stopped: the backups stay for the rollback of the next run.
  bool keep_backups_ = false;
  bool recovered_ = false;         // one that a killed process left
  base::Owned<bool> live_ = true;  // false once moved from or released
};

// The absolute destination for a new file or directory: ComponentConflict
// (with `relpath`) when something is there or the path is the journal's
// (names_journal_path); its missing parents are made, each recorded.
Result<std::filesystem::path> component_dest_path(Transaction& tx, std::string_view component,
                                                  const std::filesystem::path& relpath);

// Placing new things; `component` names the component in errors. A failed
// copy removes what it copied.

// A new, empty file, returned open for writing.
Result<platform::File> transaction_add_file(Transaction& tx, std::string_view component,
                                            const std::filesystem::path& relpath);
Result<> transaction_copy_file(Transaction& tx, std::string_view component, const std::filesystem::path& relpath,
                               const std::filesystem::path& src);
Result<> transaction_copy_dir(Transaction& tx, std::string_view component, const std::filesystem::path& relpath,
                              const std::filesystem::path& src);
// By renaming `src`.
Result<> transaction_move_file(Transaction& tx, std::string_view component, const std::filesystem::path& relpath,
                               const std::filesystem::path& src);
Result<> transaction_move_dir(Transaction& tx, std::string_view component, const std::filesystem::path& relpath,
                              const std::filesystem::path& src);

// Removal moves the file or directory into a backup; ComponentMissingFile or
// ComponentMissingDir when nothing is there.
Result<> transaction_remove_file(Transaction& tx, std::string_view component, const std::filesystem::path& relpath);
Result<> transaction_remove_dir(Transaction& tx, std::string_view component, const std::filesystem::path& relpath);

// Announces that the caller is about to create or overwrite the file: an
// existing regular file is backed up, else its missing parents are made.
// The journal is flushed, since the caller flushes the file.
Result<> transaction_modify_file(Transaction& tx, const std::filesystem::path& relpath);

// transaction_modify_file, then replaces the whole file as write_file does,
// the new text made in the transaction's directory, so that a kill leaves
// nothing beside the file.
Result<> transaction_write_file(Transaction& tx, const char* label, const std::filesystem::path& relpath,
                                std::string_view text);

// Keeps every change: records the commit, runs `committed` (for clean-up
// outside the prefix that must not be lost to a kill), then deletes the
// backups, and the journal last. A commit that cannot be recorded is
// reported, and the journal goes first; when it cannot go either, the
// backups stay with it, so that the next run rolls back to the old state.
void transaction_commit(Transaction&& tx, const std::function<void()>& committed = {});

// Finishes a transaction that a killed process left in the prefix, under
// the prefix's lock (taken here as well; waiting while another process
// holds it): with the warning RecoveringInterruptedChanges, it is rolled
// back, or, when its commit was recorded, `committed` runs with its
// temporary directory and what it left is deleted. A leftover temporary
// directory without a journal is deleted too. Returns whether there was a
// journal; nothing happens while this process has a transaction open on the
// prefix. A journal that cannot be trusted is an error, and nothing is
// touched. A rollback that stops fails with the error of its undo, after
// the warning RollbackUnfinished, and leaves the rest recorded for the next
// run; one stopped by a link (check_undo_path) is a journal that cannot be
// trusted.
Result<bool> recover_transaction(const InstallPrefix& prefix, const temp::Cfg& temp_cfg,
                                 const DistNotifyHandler& notify_handler,
                                 const std::function<void(const std::filesystem::path&)>& committed = {});

}  // namespace vizadi::dist::component
