#include "src/toolchain/install.h"

#include <fmt/format.h>

#include <string>

#include "base/overloaded.h"
#include "platform/fs.h"
#include "src/dist/component/journal.h"
#include "src/dist/dist.h"
#include "src/dist/manifestation.h"
#include "src/dist/prefix.h"
#include "src/dist/prefix_lock.h"
#include "src/temp.h"
#include "src/utils/raw.h"
#include "src/utils/trees.h"
#include "src/utils/utils.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;
using utils::raw::labelled;

// The install step's own failure texts.
namespace text {
constexpr const char* nothing_installed = "nothing was installed for toolchain '{}'";
}  // namespace text

// The install step's removal and linking notices travel as distribution
// notifications.
UtilsNotifyHandler install_notify(const Toolchain& toolchain) {
  return dist::lift_utils_to_dist_notification_ref(toolchain.dist_notify());
}

Result<install_kind::Dist> dist_kind(const Toolchain& toolchain, bool force) {
  auto update_hash = TRY(toolchain_update_hash_path(toolchain));
  auto desc = TRY(dist::parse_toolchain_name(toolchain.name()));
  return install_kind::Dist{std::move(desc), std::move(update_hash), toolchain_download_cfg(toolchain), force};
}

// The junction: a link to the source's canonical path, made where nothing
// is (its parent must exist).
platform::FsResult<> make_junction(const fs::path& source, const fs::path& dir) {
  auto target = platform::canonical(source);
  if (!target) return std::unexpected(target.error());
  return platform::symlink_dir(*target, dir);
}

// Whether the toolchain changed: a link always does.
Result<bool> link_toolchain(const Toolchain& toolchain, const fs::path& source) {
  const fs::path& dir = toolchain.path();
  const UtilsNotifyHandler notify = install_notify(toolchain);
  if (utils::raw::is_directory(dir)) TRY(utils::remove_dir_tree("install", dir, notify));
  notify(utils_notification::LinkingDirectory{source, dir});
  // Whatever is still there (a junction whose target is gone) goes silently.
  if (platform::symlink_metadata(dir)) (void)utils::raw::remove_dir(dir);
  TRY(labelled(make_junction(source, dir), [&] { return kind::LinkingDirectory{source, dir}; }));
  return true;
}

Result<bool> install_from_dist(const Toolchain& toolchain, const install_kind::Dist& how, bool existed) {
  const fs::path& dir = toolchain.path();
  const bool dir_existed = utils::raw::is_directory(dir);
  // A hash left behind for a directory that is gone says nothing about
  // what is installed: it must not skip the update.
  const std::optional<fs::path>& update_hash = dir_existed ? how.update_hash : std::nullopt;
  auto updated = dist::update_toolchain_from_dist(how.download_cfg, update_hash, how.desc,
                                                  dist::InstallPrefix::from(dir), how.force);
  if (!updated) {
    if (!dir_existed)
      (void)utils::remove_dir_tree("toolchain", dir, dist::lift_utils_to_dist_notification(how.download_cfg));
    return std::unexpected(std::move(updated).error());
  }
  if (!updated->update_hash) {
    // A first install that installed nothing is no success.
    if (!existed && !toolchain_exists(toolchain)) {
      Error nothing(kind::Msg{fmt::format(text::nothing_installed, toolchain.name())});
      if (updated->checksum_failure)
        nothing = Error::with_cause(std::move(nothing).take_kind(), std::move(*updated->checksum_failure));
      return std::unexpected(std::move(nothing));
    }
    return false;
  }
  if (how.update_hash)
    TRY(utils::write_file("update hash", *how.update_hash, *updated->update_hash,
                          temp::write_scratch(toolchain.cfg().temp_files)));
  return true;
}

// Held by whatever changes the toolchain's directory, so that two processes
// never install into one prefix and the clean-up of one never removes what
// the other installed. The lock file lies in the temporary root, where no
// listing of toolchains reads it.
Result<dist::PrefixLock> lock_toolchain(const Toolchain& toolchain) {
  return dist::PrefixLock::acquire(dist::InstallPrefix::from(toolchain.path()), toolchain.cfg().temp_files);
}

// Installs unless the toolchain is there, looked for again under the lock:
// another process may have installed it while this one waited. None when it
// was there.
Result<std::optional<InstallOutcome>> install_if_absent(const Toolchain& toolchain, install_kind::Dist how) {
  const auto lock = TRY(lock_toolchain(toolchain));
  if (TRY(toolchain_ready(toolchain))) return std::nullopt;
  return TRY(run_toolchain_install(toolchain, std::move(how)));
}

}  // namespace

Result<std::optional<fs::path>> toolchain_update_hash_path(const Toolchain& toolchain) {
  if (!is_distributable(toolchain)) return std::nullopt;
  const Config& cfg = toolchain.cfg();
  TRY(utils::ensure_dir_exists("update-hash", cfg.update_hashes_folder, lift_utils_notification_cfg(cfg)));
  return cfg.update_hashes_folder / toolchain.name();
}

Result<InstallOutcome> install_toolchain_from_dist(const Toolchain& toolchain, bool force) {
  return run_toolchain_install(toolchain, TRY(dist_kind(toolchain, force)));
}

Result<InstallOutcome> install_missing_toolchain(const Toolchain& toolchain) {
  auto installed = TRY(install_if_absent(toolchain, TRY(dist_kind(toolchain, false))));
  return installed.value_or(InstallOutcome::Unchanged);
}

Result<InstallOutcome> ensure_installed_from_dist(const Toolchain& toolchain) {
  auto how = TRY(dist_kind(toolchain, false));
  const Config& cfg = toolchain.cfg();
  cfg.notify(notification::LookingForToolchain{toolchain.name()});
  if (!TRY(toolchain_ready(toolchain)))
    if (auto installed = TRY(install_if_absent(toolchain, std::move(how)))) return *installed;
  cfg.notify(notification::UsingExistingToolchain{toolchain.name()});
  return InstallOutcome::Unchanged;
}

Result<InstallOutcome> run_toolchain_install(const Toolchain& toolchain, InstallKind kind) {
  if (std::holds_alternative<install_kind::Dist>(kind) != is_distributable(toolchain))
    panic("assertion failed: self.is_valid_install_method(install_method)");
  const auto lock = TRY(lock_toolchain(toolchain));
  const Config& cfg = toolchain.cfg();
  const bool existed = TRY(toolchain_ready(toolchain));
  if (existed)
    cfg.notify(notification::UpdatingToolchain{toolchain.name()});
  else
    cfg.notify(notification::InstallingToolchain{toolchain.name()});
  cfg.notify(notification::ToolchainDirectory{toolchain.path(), toolchain.name()});

  const bool changed =
      TRY(std::visit(base::overloaded{
                         [&](const install_kind::Link& how) { return link_toolchain(toolchain, how.source); },
                         [&](const install_kind::Dist& how) { return install_from_dist(toolchain, how, existed); },
                     },
                     kind));

  if (!changed) {
    cfg.notify(notification::ToolchainUpToDate{});
    return InstallOutcome::Unchanged;
  }
  cfg.notify(notification::ToolchainInstalled{toolchain.name()});
  return existed ? InstallOutcome::Updated : InstallOutcome::Installed;
}

Result<fs::path> documentation_path(const Toolchain& toolchain, const fs::path& relative) {
  TRY(utils::assert_is_directory(toolchain.path()));
  return toolchain.path() / "share" / "doc" / "velk" / "html" / relative;
}

}  // namespace vizadi
