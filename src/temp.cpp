/*
 * Creates temporary files and directories under the root folder and deletes them when their owner
 * lets go. Each creating function first makes sure of the root, then makes the item on disk, and
 * only then wraps its path in an Item, so a failed creation leaves no owner that would delete
 * something. Items point back to the Cfg that made them and use its handler to announce their
 * deletion.
 */
#include "src/temp.h"

#include <fmt/format.h>

#include <cstdint>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "platform/tree.h"
#include "src/utils/raw.h"
#include "src/utils/utils.h"

namespace vizadi::temp {
namespace {

namespace fs = std::filesystem;
namespace tn = temp_notification;

void notify(const Cfg& cfg, const TempNotification& n) {
  if (cfg.notify_handler) cfg.notify_handler(n);
}

// Draws names until one is free, announces it, and makes it; a name taken
// between the test and the exclusive creation is drawn again.
template <class Announce, class Make, class Fail>
auto create_fresh(const Cfg& cfg, std::string_view suffix, Make make, Fail fail)
    -> std::expected<fs::path, TempError> {
  for (;;) {
    fs::path path = cfg.root_directory / (random_name() + std::string(suffix));
    // This test only saves announcing a name that is plainly taken; the exclusive creation in
    // `make` is what decides who owns a name.
    if (utils::path_exists(path)) continue;
    // The announcement comes before the attempt, so a name lost to someone else in between has
    // been announced too, and another announcement follows for the next draw.
    notify(cfg, Announce{path});
    auto made = make(path);
    if (made) return path;
    // `make` must report a taken name as file_exists. If it accepted an existing item instead, two
    // owners would share one path and the first to release it would delete the other's.
    if (made.error() == std::errc::file_exists) continue;
    return std::unexpected(TempError(fail(std::move(path), utils::raw::io_error(made.error()))));
  }
}

}  // namespace

std::string Cfg::debug() const {
  return fmt::format("Cfg {{ root_directory: {}, notify_handler: \"...\" }}", quoted_path(root_directory));
}

namespace detail {

template <ItemKind K>
std::string Item<K>::debug() const {
  return fmt::format("{} {{ cfg: {}, path: {} }}", K == ItemKind::File ? "File" : "Dir", cfg_->debug(),
                     quoted_path(path_));
}

template <>
void Item<ItemKind::File>::release() noexcept {
  // An empty path marks an item that was moved from or given up with keep(). A path that no longer
  // names a file is left alone without a notification.
  if (path_.empty() || !utils::raw::is_file(path_)) return;
  // The removal runs while the notification is being built, so the file is deleted even when no
  // handler is set. A failure travels in the notification, since a noexcept function called from
  // the destructor has no other way to report it.
  notify(*cfg_, tn::FileDeletion{path_, platform::remove_file(path_)});
}

template <>
void Item<ItemKind::Dir>::release() noexcept {
  if (path_.empty() || !utils::raw::is_directory(path_)) return;
  notify(*cfg_, tn::DirectoryDeletion{path_, platform::remove_tree(path_)});
}

// debug() is a template member defined in this source file, so both kinds are instantiated here
// for other files to link against. The release() specialisations have to come before this point.
template class Item<ItemKind::File>;
template class Item<ItemKind::Dir>;

}  // namespace detail

std::expected<void, TempError> create_temp_root(const Cfg& cfg) {
  if (utils::raw::is_directory(cfg.root_directory)) return {};
  notify(cfg, tn::CreatingRoot{cfg.root_directory});
  if (auto r = platform::create_dir_all(cfg.root_directory); !r)
    return std::unexpected(TempError(TempError::CreatingRoot{cfg.root_directory, utils::raw::io_error(r.error())}));
  return {};
}

std::expected<File, TempError> new_temp_file(const Cfg& cfg, std::string_view extension) {
  if (auto r = create_temp_root(cfg); !r) return std::unexpected(std::move(r.error()));
  auto path = create_fresh<tn::CreatingFile>(
      cfg, "_file" + std::string(extension),
      [](const fs::path& p) -> platform::FsResult<> {
        // CreateNew fails on an existing name, which create_fresh answers with a new draw. The
        // file is closed at once, as the caller gets a path and not a handle, and a failed close
        // counts as a failed creation.
        auto file = platform::open_file(p, platform::OpenMode::CreateNew);
        if (!file) return std::unexpected(file.error());
        return file->close();
      },
      [](fs::path p, download::IoError e) { return TempError::CreatingFile{std::move(p), std::move(e)}; });
  if (!path) return std::unexpected(std::move(path.error()));
  return File(cfg, std::move(*path));
}

std::expected<Dir, TempError> new_temp_dir(const Cfg& cfg) {
  if (auto r = create_temp_root(cfg); !r) return std::unexpected(std::move(r.error()));
  auto path = create_fresh<tn::CreatingDirectory>(
      cfg, "_dir", [](const fs::path& p) { return platform::create_dir(p); },
      [](fs::path p, download::IoError e) { return TempError::CreatingDirectory{std::move(p), std::move(e)}; });
  if (!path) return std::unexpected(std::move(path.error()));
  return Dir(cfg, std::move(*path));
}

std::expected<Dir, TempError> named_temp_dir(const Cfg& cfg, std::string_view name) {
  if (auto r = create_temp_root(cfg); !r) return std::unexpected(std::move(r.error()));
  fs::path path = cfg.root_directory / name;
  // The name is fixed, so nothing is drawn again: a failure to create it is returned. Two Items
  // for one name would share the directory, and the first released would remove it for both.
  if (!utils::raw::is_directory(path)) {
    notify(cfg, tn::CreatingDirectory{path});
    if (auto made = platform::create_dir(path); !made)
      return std::unexpected(TempError(TempError::CreatingDirectory{path, utils::raw::io_error(made.error())}));
  }
  return Dir(cfg, std::move(path));
}

std::string random_name() {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";
  // Rejecting the low words above 37 * 2^26 - 1 keeps every character
  // equally likely.
  constexpr std::uint32_t zone = 0x93FFFFFF;
  std::string name;
  name.reserve(16);
  while (name.size() < 16) {
    auto v = platform::thread_random_u32();
    if (!v) panic("the operating system's random source failed: " + v.error().message());
    // The high word of the product is the index, 0 to 36, and the low word decides on rejection. A
    // draw of 0x80000000 gives 18.5 * 2^32: the low word 0x80000000 is within the zone, and index
    // 18 is "s". A draw of 0xFFFFFFFF leaves the low word 0xFFFFFFDB and is thrown away.
    std::uint64_t product = std::uint64_t{*v} * alphabet.size();
    if (static_cast<std::uint32_t>(product) > zone) continue;
    name += alphabet[product >> 32];
  }
  return name;
}

}  // namespace vizadi::temp
