#include "src/dist/component/transaction.h"

#include <fmt/format.h>

#include "src/utils/raw.h"
#include "src/utils/trees.h"
#include "src/utils/utils.h"

namespace vizadi::dist::component {
namespace {

namespace fs = std::filesystem;

constexpr const char* label = "component";

// Directory creation and removal inside a transaction are never shown.
const UtilsNotifyHandler& discard() {
  static const UtilsNotifyHandler handler = [](const UtilsNotification&) {};
  return handler;
}

void check_relpath(const fs::path& relpath) {
  if (!relpath.is_relative()) panic("assertion failed: relpath.is_relative()");
  for (const auto& element : relpath)
    if (element == "..") panic("assertion failed: relpath has no \"..\" component");
}

// A regular file or anything else that is neither a directory nor a link,
// links followed.
bool names_file(const fs::path& path) { return utils::raw::is_file(path); }

// The destination of an operation that places something new.
Result<fs::path> new_destination(const Transaction& tx, std::string_view component, const fs::path& relpath) {
  check_relpath(relpath);
  return component_dest_path(tx.prefix(), component, relpath);
}

}  // namespace

Transaction::Transaction(InstallPrefix prefix, const temp::Cfg& temp_cfg, const DistNotifyHandler& notify_handler)
    : prefix_(std::move(prefix)), temp_cfg_(&temp_cfg), notify_handler_(&notify_handler) {}

Transaction::Transaction(Transaction&& other) noexcept
    : prefix_(other.prefix_),
      changes_(std::move(other.changes_)),
      temp_cfg_(other.temp_cfg_),
      notify_handler_(other.notify_handler_),
      committed_(other.committed_),
      live_(std::exchange(other.live_, false)) {
  other.changes_.clear();
}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this == &other) return *this;
  release();
  prefix_ = other.prefix_;
  changes_ = std::move(other.changes_);
  other.changes_.clear();
  temp_cfg_ = other.temp_cfg_;
  notify_handler_ = other.notify_handler_;
  committed_ = other.committed_;
  live_ = std::exchange(other.live_, false);
  return *this;
}

Transaction::~Transaction() { release(); }

void Transaction::release() noexcept {
  if (!std::exchange(live_, false)) return;
  if (!committed_) {
    (*notify_handler_)(dist_notification::RollingBack{});
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) undo(*it);
  }
  // Backups still in their temporary place are deleted, oldest first.
  for (auto& item : changes_) ChangedItem released = std::move(item);
  changes_.clear();
}

void Transaction::undo(const ChangedItem& item) const {
  auto restore = [&](const fs::path& backup, const fs::path& relpath) {
    return utils::rename_path(label, backup, prefix_.abs_path(relpath));
  };
  Result<> result = std::visit(
      [&](const auto& change) -> Result<> {
        using T = std::decay_t<decltype(change)>;
        auto path = prefix_.abs_path(change.path);
        if constexpr (std::is_same_v<T, changed::AddedFile>) {
          return utils::remove_file(label, path);
        } else if constexpr (std::is_same_v<T, changed::AddedDir>) {
          return utils::remove_dir_tree(label, path, discard());
        } else if constexpr (std::is_same_v<T, changed::RemovedFile>) {
          return restore(change.backup.path(), change.path);
        } else if constexpr (std::is_same_v<T, changed::RemovedDir>) {
          return restore(change.backup.path() / "bk", change.path);
        } else {
          if (change.backup) return restore(change.backup->path(), change.path);
          if (names_file(path)) return utils::remove_file(label, path);
          return {};
        }
      },
      item);
  if (!result) (*notify_handler_)(dist_notification::NonFatalError{result.error()});
}

Result<fs::path> component_dest_path(const InstallPrefix& prefix, std::string_view component,
                                     const fs::path& relpath) {
  auto path = prefix.abs_path(relpath);
  if (utils::path_exists(path))
    return std::unexpected(Error(kind::ComponentConflict{std::string(component), relpath}));
  if (path.has_parent_path()) TRY(utils::ensure_dir_exists(label, path.parent_path(), discard()));
  return path;
}

Result<platform::File> transaction_add_file(Transaction& tx, std::string_view component, const fs::path& relpath) {
  auto dest = TRY(new_destination(tx, component, relpath));
  // Made by this call: a link planted at the name is never followed.
  auto file = platform::open_file(dest, platform::OpenMode::CreateNew);
  if (!file)
    return std::unexpected(Error::with_cause(kind::Msg{fmt::format("error creating file '{}'", path_text(dest))},
                                             utils::raw::io_error(file.error())));
  tx.record(changed::AddedFile{relpath});
  return std::move(*file);
}

Result<> Transaction::place(std::string_view component, const fs::path& relpath, bool dir,
                           const std::function<Result<>(const fs::path&)>& step) {
  auto dest = TRY(new_destination(*this, component, relpath));
  TRY(step(dest));
  if (dir)
    record(changed::AddedDir{relpath});
  else
    record(changed::AddedFile{relpath});
  return {};
}

Result<> transaction_copy_file(Transaction& tx, std::string_view component, const fs::path& relpath,
                               const fs::path& src) {
  return tx.place(component, relpath, false, [&](const fs::path& dest) { return utils::copy_file_keep_links(src, dest); });
}

Result<> transaction_copy_dir(Transaction& tx, std::string_view component, const fs::path& relpath,
                              const fs::path& src) {
  return tx.place(component, relpath, true, [&](const fs::path& dest) { return utils::copy_dir_tree(src, dest, discard()); });
}

Result<> transaction_move_file(Transaction& tx, std::string_view component, const fs::path& relpath,
                               const fs::path& src) {
  return tx.place(component, relpath, false, [&](const fs::path& dest) { return utils::rename_path(label, src, dest); });
}

Result<> transaction_move_dir(Transaction& tx, std::string_view component, const fs::path& relpath,
                              const fs::path& src) {
  return tx.place(component, relpath, true, [&](const fs::path& dest) { return utils::rename_path(label, src, dest); });
}

Result<> transaction_remove_file(Transaction& tx, std::string_view component, const fs::path& relpath) {
  check_relpath(relpath);
  auto path = tx.prefix().abs_path(relpath);
  auto backup = TRY(temp::new_temp_file(tx.temp_cfg(), ""));
  if (!utils::path_exists(path))
    return std::unexpected(Error(kind::ComponentMissingFile{std::string(component), relpath}));
  TRY(utils::rename_path(label, path, backup.path()));
  tx.record(changed::RemovedFile{relpath, std::move(backup)});
  return {};
}

Result<> transaction_remove_dir(Transaction& tx, std::string_view component, const fs::path& relpath) {
  check_relpath(relpath);
  auto path = tx.prefix().abs_path(relpath);
  auto backup = TRY(temp::new_temp_dir(tx.temp_cfg()));
  if (!utils::path_exists(path))
    return std::unexpected(Error(kind::ComponentMissingDir{std::string(component), relpath}));
  TRY(utils::rename_path(label, path, backup.path() / "bk"));
  tx.record(changed::RemovedDir{relpath, std::move(backup)});
  return {};
}

Result<> transaction_modify_file(Transaction& tx, const fs::path& relpath) {
  check_relpath(relpath);
  auto path = tx.prefix().abs_path(relpath);
  if (names_file(path)) {
    auto backup = TRY(temp::new_temp_file(tx.temp_cfg(), ""));
    TRY(utils::copy_file_keep_links(path, backup.path()));
    tx.record(changed::ModifiedFile{relpath, std::move(backup)});
    return {};
  }
  if (path.has_parent_path()) TRY(utils::ensure_dir_exists(label, path.parent_path(), discard()));
  tx.record(changed::ModifiedFile{relpath, std::nullopt});
  return {};
}

void transaction_commit(Transaction&& tx) {
  tx.committed_ = true;
  tx.release();
}

}  // namespace vizadi::dist::component
