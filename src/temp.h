#pragma once
// Temporary files and directories under one root folder ("tmp" in the
// vizadi home), each with a random name and deleted when its owner releases
// it. Creations and deletions are announced to the configuration's handler;
// a failed creation is a TempError, a failed deletion only a warning.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/owned.h"
#include "platform/held_dir.h"
#include "src/errors.h"
#include "src/notifications.h"

namespace vizadi::temp {

struct Cfg;

// A run's own folder of temporaries, "<random_name>.run" in the root, made
// on the run's first temporary and held by the run while it lives, so that
// what a killed run made is told apart and goes with the next run's first
// temporary. The run removes it, with whatever is left in it, at its end.
class RunFolder {
 public:
  RunFolder() = default;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder();

 private:
  friend std::expected<std::filesystem::path, TempError> scratch_dir(const Cfg& cfg);

  std::optional<platform::HeldDir> held_;
  std::filesystem::path path_;
  TempNotifyHandler notify_;  // the maker's, for the removal at the end
};

// Built once per run by the configuration root; outlives every item.
struct Cfg {
  std::filesystem::path root_directory;
  // The run's distribution server URL; carried for the distribution code,
  // never read here.
  std::string dist_server;
  TempNotifyHandler notify_handler;
  // When set, the run's temporaries go into this folder rather than the
  // root; copies of the configuration share it. Without, they go into the
  // root itself (a transaction's directory, which is swept by its recovery).
  std::shared_ptr<RunFolder> run_folder{};

  // Developer-only form; shows neither the server nor the handler.
  std::string debug() const;
};

namespace detail {
enum class ItemKind { File, Dir };
template <ItemKind K>
class Item;
}  // namespace detail

// Declared ahead for the friendship below; described further down.
std::expected<detail::Item<detail::ItemKind::File>, TempError> new_temp_file(const Cfg& cfg,
                                                                             std::string_view extension);
std::expected<detail::Item<detail::ItemKind::Dir>, TempError> new_temp_dir(const Cfg& cfg);
std::expected<detail::Item<detail::ItemKind::Dir>, TempError> named_temp_dir(const Cfg& cfg, std::string_view name);

namespace detail {
// A temporary item: the `cfg` that made it and its full `path`. Move-only;
// releasing it deletes what the path names.
template <ItemKind K>
class Item {
 public:
  Item(Item&&) noexcept = default;
  Item& operator=(Item&& other) noexcept { return base::move_assign(*this, std::move(other)); }
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;
  ~Item() { release(); }

  const Cfg& cfg() const { return *cfg_; }
  const std::filesystem::path& path() const { return *path_; }
  std::string debug() const;
  // Gives the item up undeleted, for a later run to find.
  void keep() && { path_->clear(); }

 private:
  friend std::expected<Item<ItemKind::File>, TempError> temp::new_temp_file(const Cfg&, std::string_view);
  friend std::expected<Item<ItemKind::Dir>, TempError> temp::new_temp_dir(const Cfg&);
  friend std::expected<Item<ItemKind::Dir>, TempError> temp::named_temp_dir(const Cfg&, std::string_view);
  Item(const Cfg& cfg, std::filesystem::path path) : cfg_(&cfg), path_(std::move(path)) {}
  void release() noexcept;

  const Cfg* cfg_;
  base::Owned<std::filesystem::path> path_;  // empty once moved from
};
}  // namespace detail

// A file, not kept open. A file its user moved away is not deleted.
using File = detail::Item<detail::ItemKind::File>;
// A directory, removed with everything below it (links are not followed).
using Dir = detail::Item<detail::ItemKind::Dir>;

// Makes the root folder with its missing parents unless it is a directory.
std::expected<void, TempError> create_temp_root(const Cfg& cfg);
// Where the temporaries of `cfg` go: the root, or the run's folder, made on
// first use after the root has been cleared of the ".run" folders that no
// live run holds and of the loose "<random_name>_file…" and "_dir" items of
// older runs. A whole-file write whose new text waits here until it is
// renamed into place leaves nothing behind a kill.
std::expected<std::filesystem::path, TempError> scratch_dir(const Cfg& cfg);
// scratch_dir for a whole-file write (the `temp_dir` of utils::write_file):
// empty, which writes beside the target as before, when it cannot be made.
std::filesystem::path write_scratch(const Cfg& cfg);
// An empty file named by random_name, "_file" and the extension (which may
// be empty: ".toml", ".tar.gz"), in scratch_dir.
std::expected<File, TempError> new_temp_file(const Cfg& cfg, std::string_view extension);
// An empty directory named by random_name and "_dir", in scratch_dir.
std::expected<Dir, TempError> new_temp_dir(const Cfg& cfg);
// The directory `name` in the root, for an owner that must find it again
// after a crash: an existing one is taken over with its content, else it is
// made.
std::expected<Dir, TempError> named_temp_dir(const Cfg& cfg, std::string_view name);
// 16 characters of "abcdefghijklmnopqrstuvwxyz0123456789_", each equally
// likely, from this thread's generator.
std::string random_name();

}  // namespace vizadi::temp
