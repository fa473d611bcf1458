#include "src/dist/prefix_lock.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>

#include "platform/lock.h"
#include "src/utils/raw.h"

namespace vizadi::dist {
namespace {

namespace fs = std::filesystem;

// The locks this process holds, by lock file, with the number of holders.
struct Held {
  platform::LockFile file;
  unsigned holders;
};
std::map<fs::path, Held>& held_locks() {
  static std::map<fs::path, Held> held;
  return held;
}

}  // namespace

Result<PrefixLock> PrefixLock::acquire(const InstallPrefix& prefix, const temp::Cfg& temp_cfg) {
  TRY(temp::create_temp_root(temp_cfg));
  fs::path path = prefix_lock_file(prefix, temp_cfg.root_directory);
  auto& held = held_locks();
  if (auto it = held.find(path); it != held.end()) {
    ++it->second.holders;
    return PrefixLock(std::move(path));
  }
  auto file = platform::lock_file(path);
  if (!file)
    return std::unexpected(Error::with_cause(kind::Msg{fmt::format("could not lock '{}'", path_text(prefix.path()))},
                                             utils::raw::io_error(file.error())));
  held.emplace(path, Held{std::move(*file), 1});
  return PrefixLock(std::move(path));
}

PrefixLock::~PrefixLock() {
  if (path_->empty()) return;
  auto& held = held_locks();
  if (auto it = held.find(*path_); it != held.end() && --it->second.holders == 0) held.erase(it);
}

fs::path prefix_lock_file(const InstallPrefix& prefix, const fs::path& temp_root) {
  return temp_root / (prefix_key(prefix) + ".lock");
}

std::string prefix_key(const InstallPrefix& prefix) {
  fs::path path = prefix.path().lexically_normal();
  // A trailing slash leaves no filename, so "/t/x/" is reduced to "/t/x" and both spellings give
  // one key.
  if (!path.has_filename()) path = path.parent_path();
  // FNV-1a: names that differ only by chance share a lock, which is safe.
  std::uint64_t hash = 0xcbf29ce484222325;
  for (unsigned char c : path.native()) hash = (hash ^ c) * 0x100000001b3;
  return fmt::format("{:016x}", hash);
}

}  // namespace vizadi::dist
