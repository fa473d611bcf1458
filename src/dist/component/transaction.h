#pragma once
// Changes to an install prefix that can be undone. Every operation records
// its change after it succeeded, keeping what undoing it needs: removed
// files and directories are moved aside into temporary ones, files about to
// be rewritten are copied aside. Committing keeps every change; releasing a
// transaction that was not committed undoes them, newest first, so a failure
// anywhere (a panic unwinding included) leaves the prefix as it was.
//
// Paths given to the operations are relative to the prefix and must not be
// absolute nor contain "..": either is an invariant failure (a panic).
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/file.h"
#include "src/dist/prefix.h"
#include "src/errors.h"
#include "src/notifications.h"
#include "src/temp.h"

namespace vizadi::dist::component {

namespace changed {
struct AddedFile {
  std::filesystem::path path;
};
struct AddedDir {
  std::filesystem::path path;
};
// `backup` now is the removed file.
struct RemovedFile {
  std::filesystem::path path;
  temp::File backup;
};
// The subdirectory "bk" of `backup` now is the removed directory.
struct RemovedDir {
  std::filesystem::path path;
  temp::Dir backup;
};
// `backup` holds a copy of the file as it was; absent when no regular file
// stood at the path.
struct ModifiedFile {
  std::filesystem::path path;
  std::optional<temp::File> backup;
};
}  // namespace changed

using ChangedItem = std::variant<changed::AddedFile, changed::AddedDir, changed::RemovedFile,
                                 changed::RemovedDir, changed::ModifiedFile>;

// One owner at a time: move it into operations that may fail as a whole,
// which hand it back on success. A moved-from transaction does nothing when
// released; assigning to a live one releases (rolls back) it first.
class Transaction {
 public:
  // The prefix is copied; the temporary-file configuration and the handler
  // are borrowed and must outlive the transaction.
  Transaction(InstallPrefix prefix, const temp::Cfg& temp_cfg, const DistNotifyHandler& notify_handler);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // rollback_transaction: unless committed, announces RollingBack and undoes
  // every change newest first (a failed undo is sent as NonFatalError and the
  // walk goes on); then deletes the backups that are left.
  ~Transaction();

  const InstallPrefix& prefix() const { return prefix_; }
  const temp::Cfg& temp_cfg() const { return *temp_cfg_; }
  const DistNotifyHandler& notify_handler() const { return *notify_handler_; }
  // In the order the operations succeeded.
  const std::vector<ChangedItem>& changes() const { return changes_; }

 private:
  friend Result<platform::File> transaction_add_file(Transaction&, std::string_view,
                                                     const std::filesystem::path&);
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
  friend void transaction_commit(Transaction&&);

  void record(ChangedItem item) { changes_.push_back(std::move(item)); }
  // Checks the path, finds the destination, runs `step` on it and records
  // the new file or directory once it succeeded.
  Result<> place(std::string_view component, const std::filesystem::path& relpath, bool dir,
                 const std::function<Result<>(const std::filesystem::path&)>& step);
  void release() noexcept;
  void undo(const ChangedItem& item) const;

  InstallPrefix prefix_;
  std::vector<ChangedItem> changes_;
  const temp::Cfg* temp_cfg_;
  const DistNotifyHandler* notify_handler_;
  bool committed_ = false;
  bool live_ = true;  // false once moved from or released
};

// The absolute destination for a new file or directory: ComponentConflict
// (with `relpath`) when something is there; its missing parents are made.
Result<std::filesystem::path> component_dest_path(const InstallPrefix& prefix, std::string_view component,
                                                  const std::filesystem::path& relpath);

// Placing new things; `component` names the component in errors. A failed
// copy leaves what it copied, unrecorded.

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
Result<> transaction_modify_file(Transaction& tx, const std::filesystem::path& relpath);

// Keeps every change and deletes the backups.
void transaction_commit(Transaction&& tx);

}  // namespace vizadi::dist::component
