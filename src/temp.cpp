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

constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr std::size_t NAME_SIZE = 16;
constexpr std::string_view RUN_SUFFIX = ".run";

// Draws names in `dir` until one is free, announces it, and makes it; a
// name taken between the test and the exclusive creation is drawn again.
template <class Announce, class Make, class Fail>
auto create_fresh(const Cfg& cfg, const fs::path& dir, std::string_view suffix, Make make, Fail fail)
    -> std::expected<fs::path, TempError> {
  for (;;) {
    fs::path path = dir / (random_name() + std::string(suffix));
    if (utils::path_exists(path)) continue;
    notify(cfg, Announce{path});
    auto made = make(path);
    if (made) return path;
    if (made.error() == std::errc::file_exists) continue;
    return std::unexpected(TempError(fail(std::move(path), utils::raw::io_error(made.error()))));
  }
}

// A removal that found nothing left to remove, another run or the run's
// own removal of its home having been there first, is not announced.
bool found_something(const platform::FsResult<>& removed) {
  return removed || removed.error() != std::errc::no_such_file_or_directory;
}

// A random name followed by `suffix`: "_dir", ".run", or "_file" with any
// extension.
bool is_random_named(std::string_view name, std::string_view suffix, bool any_extension = false) {
  if (name.size() < NAME_SIZE || name.find_first_not_of(ALPHABET) < NAME_SIZE) return false;
  name.remove_prefix(NAME_SIZE);
  return any_extension ? name.starts_with(suffix) : name == suffix;
}

// Removes what dead runs left in the root: their folders, which no live run
// holds any more, and the loose temporaries of runs from before there were
// such folders. Transaction directories and lock files stay. Another run
// sweeping at the same time may get there first; that is no failure.
void sweep_dead_runs(const Cfg& cfg) {
  auto entries = platform::read_dir(cfg.root_directory);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const std::string name = entry.name.string();
    if (is_random_named(name, RUN_SUFFIX)) {
      auto held = platform::hold_unheld_dir(entry.path);
      if (held && *held) notify(cfg, tn::DirectoryDeletion{entry.path, platform::remove_tree(entry.path)});
    } else if (is_random_named(name, "_dir")) {
      auto removed = platform::remove_tree(entry.path);
      if (found_something(removed)) notify(cfg, tn::DirectoryDeletion{entry.path, removed});
    } else if (is_random_named(name, "_file", true)) {
      auto removed = platform::remove_file(entry.path);
      if (found_something(removed)) notify(cfg, tn::FileDeletion{entry.path, removed});
    }
  }
}

}  // namespace

RunFolder::~RunFolder() {
  if (!held_) return;
  auto removed = platform::remove_tree(path_);
  if (notify_ && found_something(removed)) notify_(tn::DirectoryDeletion{path_, removed});
}

std::expected<fs::path, TempError> scratch_dir(const Cfg& cfg) {
  if (auto r = create_temp_root(cfg); !r) return std::unexpected(std::move(r.error()));
  if (!cfg.run_folder) return cfg.root_directory;
  RunFolder& run = *cfg.run_folder;
  // Made again, like the root, when something removed it meanwhile.
  if (run.held_ && utils::raw::is_directory(run.path_)) return run.path_;
  if (!run.held_) sweep_dead_runs(cfg);
  std::optional<platform::HeldDir> held;
  auto path = create_fresh<tn::CreatingDirectory>(
      cfg, cfg.root_directory, RUN_SUFFIX,
      [&](const fs::path& p) -> platform::FsResult<> {
        auto made = platform::make_held_dir(p);
        if (!made) {
          // Taken for a dead run's in the instant before it was held: the
          // other run removes it, and this one draws another name.
          if (made.error() == std::errc::device_or_resource_busy)
            return std::unexpected(std::make_error_code(std::errc::file_exists));
          return std::unexpected(made.error());
        }
        held = std::move(*made);
        return {};
      },
      [](fs::path p, base::IoError e) {
        return TempError::CreatingDirectory{std::move(p), std::move(e)};
      });
  if (!path) return std::unexpected(std::move(path.error()));
  run.held_ = std::move(held);
  run.path_ = std::move(*path);
  run.notify_ = cfg.notify_handler;
  return run.path_;
}

fs::path write_scratch(const Cfg& cfg) {
  auto dir = scratch_dir(cfg);
  return dir ? std::move(*dir) : fs::path();
}

std::string Cfg::debug() const {
  return fmt::format("Cfg {{ root_directory: {}, notify_handler: \"...\" }}", quoted_path(root_directory));
}

namespace detail {

template <ItemKind K>
std::string Item<K>::debug() const {
  return fmt::format("{} {{ cfg: {}, path: {} }}", K == ItemKind::File ? "File" : "Dir", cfg_->debug(),
                     quoted_path(*path_));
}

template <>
void Item<ItemKind::File>::release() noexcept {
  if (path_->empty() || !utils::raw::is_file(*path_)) return;
  notify(*cfg_, tn::FileDeletion{*path_, platform::remove_file(*path_)});
}

template <>
void Item<ItemKind::Dir>::release() noexcept {
  if (path_->empty() || !utils::raw::is_directory(*path_)) return;
  notify(*cfg_, tn::DirectoryDeletion{*path_, platform::remove_tree(*path_)});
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
  auto dir = scratch_dir(cfg);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto path = create_fresh<tn::CreatingFile>(
      cfg, *dir, "_file" + std::string(extension),
      [](const fs::path& p) -> platform::FsResult<> {
        auto file = platform::open_file(p, platform::OpenMode::CreateNew);
        if (!file) return std::unexpected(file.error());
        return file->close();
      },
      [](fs::path p, base::IoError e) {
        return TempError::CreatingFile{std::move(p), std::move(e)};
      });
  if (!path) return std::unexpected(std::move(path.error()));
  return File(cfg, std::move(*path));
}

std::expected<Dir, TempError> new_temp_dir(const Cfg& cfg) {
  auto dir = scratch_dir(cfg);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto path = create_fresh<tn::CreatingDirectory>(
      cfg, *dir, "_dir", [](const fs::path& p) { return platform::create_dir(p); },
      [](fs::path p, base::IoError e) {
        return TempError::CreatingDirectory{std::move(p), std::move(e)};
      });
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
  // Rejecting the low words above 37 * 2^26 - 1 keeps every character
  // equally likely.
  constexpr std::uint32_t zone = 0x93FFFFFF;
  std::string name;
  name.reserve(NAME_SIZE);
  while (name.size() < NAME_SIZE) {
    auto v = platform::thread_random_u32();
    if (!v) panic("the operating system's random source failed: " + v.error().message());
    std::uint64_t product = std::uint64_t{*v} * ALPHABET.size();
    if (static_cast<std::uint32_t>(product) > zone) continue;
    name += ALPHABET[product >> 32];
  }
  return name;
}

}  // namespace vizadi::temp
