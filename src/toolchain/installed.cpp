#include "src/toolchain/installed.h"

#include "platform/fs.h"
#include "src/dist/component/journal.h"
#include "src/dist/manifestation.h"
#include "src/dist/prefix.h"

namespace vizadi {

bool toolchain_exists(const Toolchain& toolchain) {
  // What the path itself is answers both tests: only a link could be
  // followed to something else.
  auto own = platform::symlink_metadata(toolchain.path());
  return own && (own->type == platform::FileType::Link || own->type == platform::FileType::Directory);
}

dist::DownloadCfg toolchain_download_cfg(const Toolchain& toolchain) {
  const Config& cfg = toolchain.cfg();
  return dist::DownloadCfg{cfg.dist_root, cfg.temp_files, cfg.downloads_folder, toolchain.dist_notify()};
}

Result<bool> toolchain_ready(const Toolchain& toolchain) {
  const auto prefix = dist::InstallPrefix::from(toolchain.path());
  // Only the distribution's changes keep a journal; a custom toolchain's
  // directory is the user's own.
  if (dist::component::has_journal(prefix) && is_distributable(toolchain))
    TRY(dist::recover_interrupted_changes(prefix, toolchain_download_cfg(toolchain)));
  return toolchain_exists(toolchain);
}

}  // namespace vizadi
