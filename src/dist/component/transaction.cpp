#include "src/dist/component/transaction.h"

#include <fmt/format.h>

#include <set>

#include "platform/fs.h"
#include "src/utils/raw.h"
#include "src/utils/trees.h"
#include "src/utils/utils.h"

namespace vizadi::dist::component {
namespace {

namespace fs = std::filesystem;

constexpr const char* label = "component";

// The temporary directories of the transactions open in this process: a
// journal beside one of them belongs to a live transaction.
std::set<fs::path>& open_transactions() {
  // The constructor inserts the path of the temporary directory, while the lookups build it as
  // root_directory / name; the two must stay equal for a live transaction to be recognised.
  static std::set<fs::path> open;
  return open;
}

// Depends on the prefix alone, so a later process finds the directory that a killed one left.
std::string work_dir_name(const InstallPrefix& prefix) { return prefix_key(prefix) + ".tx"; }

// Whole elements are compared: "a/../b" panics, while "a..b" passes.
void check_relpath(const fs::path& relpath) {
  if (!relpath.is_relative()) panic("assertion failed: relpath.is_relative()");
  for (const auto& element : relpath)
    if (element == "..") panic("assertion failed: relpath has no \"..\" component");
}

// A regular file or anything else that is neither a directory nor a link,
// links followed.
bool names_file(const fs::path& path) { return utils::raw::is_file(path); }

// Something, a link included, stands at the path.
bool occupied(const fs::path& path) { return platform::symlink_metadata(path).has_value(); }

// The destination of an operation that places something new.
Result<fs::path> new_destination(Transaction& tx, std::string_view component, const fs::path& relpath) {
  check_relpath(relpath);
  return component_dest_path(tx, component, relpath);
}

// For changes that the caller makes itself after the record is written.
Result<> no_step() { return {}; }

// A rollback that stopped leaves the rest to the next run, unless the
// journal cannot be trusted: then no run will, and its error says so.
void warn_unfinished(const DistNotifyHandler& notify_handler, const InstallPrefix& prefix, const Error& error) {
  if (!is_untrusted_journal(error)) notify_handler(dist_notification::RollbackUnfinished{prefix.path()});
}

}  // namespace

Transaction::Transaction(PrefixLock lock, InstallPrefix prefix, temp::Dir work, const DistNotifyHandler& notify_handler,
                         Journal journal)
    : lock_(std::move(lock)),
      prefix_(std::move(prefix)),
      work_(std::move(work)),
      work_cfg_(
          std::make_unique<temp::Cfg>(temp::Cfg{work_->path(), work_->cfg().dist_server, work_->cfg().notify_handler})),
      journal_(std::move(journal)),
      notify_handler_(&notify_handler) {
  open_transactions().insert(work_->path());
}

Result<Transaction> Transaction::open(InstallPrefix prefix, const temp::Cfg& temp_cfg,
                                      const DistNotifyHandler& notify_handler) {
  PrefixLock lock = TRY(PrefixLock::acquire(prefix, temp_cfg));
  const std::string name = work_dir_name(prefix);
  // Has to precede the recovery, which quietly returns false for a live transaction instead of
  // refusing it.
  if (open_transactions().contains(temp_cfg.root_directory / name))
    panic(fmt::format("a second transaction was opened on '{}'", path_text(prefix.path())));
  // Leftovers must be dealt with first: the old backups lie in a directory of the same name, and a
  // new transaction numbers its own from b1 again.
  TRY(recover_transaction(prefix, temp_cfg, notify_handler));
  temp::Dir work = TRY(temp::named_temp_dir(temp_cfg, name));
  // Built while `prefix` and `work` still hold their values; the next statement moves both away.
  Journal journal(prefix.path(), work.path());
  return Transaction(std::move(lock), std::move(prefix), std::move(work), notify_handler, std::move(journal));
}

Transaction::~Transaction() { release(); }

void Transaction::report(const Error& error) const { (*notify_handler_)(dist_notification::NonFatalError{error}); }

void Transaction::release() noexcept {
  if (!live_.take()) return;
  // A recovery rolls back by itself, to return the error that stops it.
  if (!committed_ && !recovered_) {
    (*notify_handler_)(dist_notification::RollingBack{});
    if (auto undone = roll_back(); !undone) {
      report(undone.error());
      warn_unfinished(*notify_handler_, prefix_, undone.error());
    }
  }
  // What is left to undo stays recorded, with its backups.
  if (!committed_ && !changes_.empty()) keep_backups_ = true;
  changes_.clear();
  offsets_.clear();
  const fs::path work_dir = work_->path();
  const temp::Cfg& root_cfg = work_->cfg();
  if (keep_backups_) std::move(*work_).keep();
  work_.reset();  // the backups that are left go with the directory
  if (journal_.exists() && !keep_backups_) {
    if (auto retired = journal_.retire(committed_); !retired) report(retired.error());
    // After a rollback the directories that the journal needed came out with
    // it, in the temporary directory's place.
    if (utils::raw::is_directory(work_dir)) (void)temp::named_temp_dir(root_cfg, work_dir.filename().native());
  }
  open_transactions().erase(work_dir);
  lock_.reset();
}

Result<> Transaction::roll_back() {
  while (!changes_.empty()) {
    TRY(undo(changes_.back()));
    // Once undone, never again: a path may have been removed and then
    // placed anew. A record that cannot be cut stays, and its undo, which
    // acts only on evidence that the change was made, does nothing the
    // second time.
    TRY(journal_.truncate(offsets_.back()));
    changes_.pop_back();
    offsets_.pop_back();
  }
  return {};
}

Result<> Transaction::undo(const ChangedItem& item) const {
  TRY(check_undo_path(prefix_, std::visit([](const auto& change) -> const fs::path& { return change.path; }, item)));
  auto restore = [&](const fs::path& backup, const fs::path& relpath) -> Result<> {
    const fs::path saved = work_->path() / backup;
    if (!occupied(saved)) return {};  // the change was never made
    return utils::rename_path(label, saved, prefix_.abs_path(relpath));
  };
  return std::visit(
      [&](const auto& change) -> Result<> {
        using T = std::decay_t<decltype(change)>;
        auto path = prefix_.abs_path(change.path);
        if constexpr (std::is_same_v<T, changed::AddedFile>) {
          if (occupied(path)) return utils::remove_file(label, path);
        } else if constexpr (std::is_same_v<T, changed::AddedDir>) {
          if (occupied(path)) return utils::remove_dir_tree(label, path, ignore_utils_notifications());
        } else if constexpr (std::is_same_v<T, changed::RemovedFile> || std::is_same_v<T, changed::RemovedDir>) {
          return restore(change.backup, change.path);
        } else {
          if (change.backup) return restore(*change.backup, change.path);
          if (names_file(path)) return utils::remove_file(label, path);
        }
        return {};
      },
      item);
}

Result<> Transaction::change(ChangedItem item, const std::function<Result<>()>& step, bool partial) {
  const std::uint64_t offset = TRY(journal_.append(item));
  auto made = step();
  if (!made) {
    // What a partial step left goes, or its record stays for the rollback;
    // so does a record that cannot be cut.
    auto undone = partial ? undo(item) : Result<>{};
    if (!undone)
      report(undone.error());
    else if (journal_.truncate(offset))
      return made;
  }
  changes_.push_back(std::move(item));
  offsets_.push_back(offset);
  return made;
}

Result<> Transaction::make_parents(const fs::path& relpath) {
  TRY(journal_.begin());  // which makes directories of its own
  std::vector<fs::path> parents;
  fs::path path;
  for (const auto& element : relpath) {
    if (element.empty() || element == ".") continue;
    if (!path.empty()) parents.push_back(path);
    path /= element;
  }
  // Mostly the nearest parent exists: look from the bottom up.
  std::size_t missing = parents.size();
  while (missing > 0 && !utils::raw::is_directory(prefix_.abs_path(parents[missing - 1]))) --missing;
  for (std::size_t i = missing; i < parents.size(); ++i) {
    const fs::path dir = prefix_.abs_path(parents[i]);
    TRY(change(changed::AddedDir{parents[i]}, [&]() -> Result<> {
      return utils::raw::labelled(platform::create_dir(dir), [&] { return kind::CreatingDirectory{label, dir}; });
    }));
  }
  return {};
}

Result<fs::path> component_dest_path(Transaction& tx, std::string_view component, const fs::path& relpath) {
  auto path = tx.prefix().abs_path(relpath);
  // The journal's own places are taken even before the journal is made.
  if (names_journal_path(relpath) || utils::path_exists(path))
    return std::unexpected(Error(kind::ComponentConflict{std::string(component), relpath}));
  // After the conflict check, so that a refused path leaves no new directories behind.
  TRY(tx.make_parents(relpath));
  return path;
}

// Names run b1, b2 and so on, relative to the temporary directory. A failed operation does not
// give its number back, so a later backup cannot collide with what it left.
fs::path Transaction::new_backup() { return fs::path(fmt::format("b{}", ++backups_)); }

Result<platform::File> transaction_add_file(Transaction& tx, std::string_view component, const fs::path& relpath) {
  auto dest = TRY(new_destination(tx, component, relpath));
  std::optional<platform::File> file;
  TRY(tx.change(changed::AddedFile{relpath}, [&]() -> Result<> {
    // Made by this call: a link planted at the name is never followed.
    auto opened = platform::open_file(dest, platform::OpenMode::CreateNew);
    if (!opened)
      return std::unexpected(Error::with_cause(kind::Msg{fmt::format("error creating file '{}'", path_text(dest))},
                                               utils::raw::io_error(opened.error())));
    file = std::move(*opened);
    return {};
  }));
  // The caller flushes what it writes.
  TRY(tx.journal_.sync());
  return std::move(*file);
}

Result<> Transaction::place(std::string_view component, const fs::path& relpath, bool dir, bool partial,
                            const std::function<Result<>(const fs::path&)>& step) {
  auto dest = TRY(new_destination(*this, component, relpath));
  ChangedItem item = dir ? ChangedItem(changed::AddedDir{relpath}) : ChangedItem(changed::AddedFile{relpath});
  return change(
      std::move(item), [&] { return step(dest); }, partial);
}

// Marked partial, because a copy that fails midway can leave something at the destination, which
// change() then removes.
Result<> transaction_copy_file(Transaction& tx, std::string_view component, const fs::path& relpath,
                               const fs::path& src) {
  return tx.place(component, relpath, false, true,
                  [&](const fs::path& dest) { return utils::copy_file_keep_links(src, dest); });
}

Result<> transaction_copy_dir(Transaction& tx, std::string_view component, const fs::path& relpath,
                              const fs::path& src) {
  return tx.place(component, relpath, true, true,
                  [&](const fs::path& dest) { return utils::copy_dir_tree(src, dest, ignore_utils_notifications()); });
}

// Not partial, as a failed rename puts nothing at the destination. The record does not name `src`:
// a rollback deletes the moved file and does not carry it back.
Result<> transaction_move_file(Transaction& tx, std::string_view component, const fs::path& relpath,
                               const fs::path& src) {
  return tx.place(component, relpath, false, false,
                  [&](const fs::path& dest) { return utils::rename_path(label, src, dest); });
}

// As with a moved file, a rollback deletes the tree at its destination and leaves `src` empty.
Result<> transaction_move_dir(Transaction& tx, std::string_view component, const fs::path& relpath,
                              const fs::path& src) {
  return tx.place(component, relpath, true, false,
                  [&](const fs::path& dest) { return utils::rename_path(label, src, dest); });
}

Result<> transaction_remove_file(Transaction& tx, std::string_view component, const fs::path& relpath) {
  check_relpath(relpath);
  auto path = tx.prefix().abs_path(relpath);
  if (!utils::path_exists(path))
    return std::unexpected(Error(kind::ComponentMissingFile{std::string(component), relpath}));
  const fs::path backup = tx.new_backup();
  // The record holds the bare backup name; the step here and undo() both join it to the temporary
  // directory.
  return tx.change(changed::RemovedFile{relpath, backup},
                   [&] { return utils::rename_path(label, path, tx.work_->path() / backup); });
}

// One rename moves the whole tree, so a single record covers everything inside it.
Result<> transaction_remove_dir(Transaction& tx, std::string_view component, const fs::path& relpath) {
  check_relpath(relpath);
  auto path = tx.prefix().abs_path(relpath);
  if (!utils::path_exists(path))
    return std::unexpected(Error(kind::ComponentMissingDir{std::string(component), relpath}));
  const fs::path backup = tx.new_backup();
  return tx.change(changed::RemovedDir{relpath, backup},
                   [&] { return utils::rename_path(label, path, tx.work_->path() / backup); });
}

Result<> transaction_modify_file(Transaction& tx, const fs::path& relpath) {
  check_relpath(relpath);
  auto path = tx.prefix().abs_path(relpath);
  if (names_file(path)) {
    // The copy is complete before its record is written.
    const fs::path backup = tx.new_backup();
    // undo() takes the presence of a backup as proof that it is good. Were the record written
    // first, a kill during the copy would have a partial backup renamed over the intact original.
    TRY(utils::copy_file_keep_links(path, tx.work_->path() / backup));
    // A file may be announced twice: b1 then holds the original and b2 the first rewrite. Undoing
    // newest first restores b2, then b1, and ends with the original.
    TRY(tx.change(changed::ModifiedFile{relpath, backup}, no_step));
  } else {
    TRY(tx.make_parents(relpath));
    TRY(tx.change(changed::ModifiedFile{relpath, std::nullopt}, no_step));
  }
  return tx.journal_.sync();
}

// The parameter hides the constant of the same name, so write_file gets the caller's label.
Result<> transaction_write_file(Transaction& tx, const char* label, const fs::path& relpath, std::string_view text) {
  TRY(transaction_modify_file(tx, relpath));
  return utils::write_file(label, tx.prefix().abs_path(relpath), text, tx.temp_cfg().root_directory);
}

void transaction_commit(Transaction&& tx, const std::function<void()>& committed) {
  // A transaction that has recorded nothing may have no journal, and then there is no commit to
  // write.
  if (tx.journal_.exists())
    if (auto recorded = tx.journal_.commit(); !recorded) {
      tx.report(recorded.error());
      // Without its commit the journal would roll back over deleted
      // backups: it goes before them, and while it stays they stay too.
      if (auto retired = tx.journal_.retire(true); !retired) {
        tx.report(retired.error());
        tx.keep_backups_ = true;
      }
    }
  if (committed) committed();
  // Set before the release, which would otherwise undo every change.
  tx.committed_ = true;
  tx.release();
}

Result<bool> recover_transaction(const InstallPrefix& prefix, const temp::Cfg& temp_cfg,
                                 const DistNotifyHandler& notify_handler,
                                 const std::function<void(const fs::path&)>& committed) {
  PrefixLock lock = TRY(PrefixLock::acquire(prefix, temp_cfg));
  const std::string name = work_dir_name(prefix);
  const fs::path work_dir = temp_cfg.root_directory / name;
  if (open_transactions().contains(work_dir)) return false;
  if (!has_journal(prefix)) {
    // Left by a transaction killed before its first record or after its
    // journal went.
    if (utils::raw::is_directory(work_dir)) TRY(temp::named_temp_dir(temp_cfg, name));
    return false;
  }
  RecoveredJournal found = TRY(read_journal(prefix, work_dir));
  notify_handler(dist_notification::RecoveringInterruptedChanges{prefix.path(), found.committed});
  temp::Dir work = TRY(temp::named_temp_dir(temp_cfg, name));
  Transaction tx(std::move(lock), prefix, std::move(work), notify_handler, std::move(found.journal));
  tx.changes_ = std::move(found.changes);
  tx.offsets_ = std::move(found.offsets);
  tx.recovered_ = true;
  if (found.committed) {
    if (committed) committed(work_dir);
    tx.committed_ = true;
  } else if (auto undone = tx.roll_back(); !undone) {
    warn_unfinished(notify_handler, prefix, undone.error());
    return std::unexpected(std::move(undone.error()));
  }
  return true;  // released here: cleaned up, or kept for the next run
}

}  // namespace vizadi::dist::component
