#include "src/dist/cache_lock.h"

#include <fmt/format.h>

#include <string>

#include "platform/fs.h"
#include "src/utils/hash.h"
#include "src/utils/raw.h"

namespace vizadi::dist {
namespace {

namespace fs = std::filesystem;
using Mode = platform::SharedLockFile::Mode;

constexpr unsigned IN_USE = 0;
constexpr unsigned FETCHING = 1;

Error lock_failure(const fs::path& path, std::error_code code) {
  return Error::with_cause(kind::Msg{fmt::format("could not lock '{}'", path_text(path))}, utils::raw::io_error(code));
}

// Opens the lock file and takes one of its locks; none when `wait` is off
// and another holder is in the way. A holder that let go last may have
// removed the name meanwhile: the lock is then taken on the file that
// bears it now.
Result<std::optional<platform::SharedLockFile>> open_locked(const temp::Cfg& cfg, const fs::path& path, unsigned at,
                                                            Mode mode, bool wait) {
  TRY(temp::create_temp_root(cfg));
  for (;;) {
    auto file = platform::open_shared_lock_file(path);
    if (!file) return std::unexpected(lock_failure(path, file.error()));
    auto locked = file->lock(at, mode, wait);
    if (!locked) return std::unexpected(lock_failure(path, locked.error()));
    if (!*locked) return std::nullopt;
    if (file->named_by(path)) return std::move(*file);
  }
}

fs::path lock_path(const temp::Cfg& cfg, std::string_view hash) {
  return cfg.root_directory / (std::string(hash) + ".lock");
}

}  // namespace

Result<CacheLock> CacheLock::claim(const temp::Cfg& cfg, std::string_view hash) {
  fs::path path = lock_path(cfg, hash);
  auto file = TRY(open_locked(cfg, path, IN_USE, Mode::Shared, true));
  return CacheLock(std::move(*file), std::move(path));
}

Result<CacheLock> CacheLock::fetching(const temp::Cfg& cfg, std::string_view hash) {
  fs::path path = lock_path(cfg, hash);
  auto file = TRY(open_locked(cfg, path, FETCHING, Mode::Exclusive, true));
  return CacheLock(std::move(*file), std::move(path));
}

Result<std::optional<CacheLock>> CacheLock::unclaimed(const temp::Cfg& cfg, std::string_view hash) {
  fs::path path = lock_path(cfg, hash);
  auto file = TRY(open_locked(cfg, path, IN_USE, Mode::Exclusive, false));
  if (!file) return std::nullopt;
  return CacheLock(std::move(*file), std::move(path));
}

void CacheLock::remove_stale(const temp::Cfg& cfg) {
  auto entries = platform::read_dir(cfg.root_directory);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const fs::path& name = entry.name;
    if (name.extension() != ".lock" || !utils::is_sha256_hex(name.stem().native())) continue;
    // Released at once: alone with the file, it removes it.
    (void)unclaimed(cfg, name.stem().native());
  }
}

CacheLock::~CacheLock() {
  if (path_->empty()) return;
  // Alone with the file, nobody waits on a name that stays: it goes while
  // still held.
  if (auto alone = file_.lock(IN_USE, Mode::Exclusive, false); alone && *alone) file_.remove_name(*path_);
}

}  // namespace vizadi::dist
