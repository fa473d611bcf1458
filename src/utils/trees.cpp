/*
 * Puts labels on the raw tree and link operations, so that a failure names the paths involved. The
 * tree operations notify before they act: a notification says that work starts, not that it
 * succeeded.
 */
#include "src/utils/trees.h"

#include "platform/fs.h"
#include "src/utils/raw.h"

namespace vizadi::utils {

namespace fs = std::filesystem;
using raw::labelled;

Result<> remove_dir_tree(const char* label, const fs::path& path, const UtilsNotifyHandler& notify) {
  notify(utils_notification::RemovingDirectory{label, path});
  return labelled(raw::remove_dir(path), [&] { return kind::RemovingDirectory{label, path}; });
}

Result<> copy_dir_tree(const fs::path& src, const fs::path& dest, const UtilsNotifyHandler& notify) {
  notify(utils_notification::CopyingDirectory{src, dest});
  return labelled(raw::copy_dir(src, dest), [&] { return kind::CopyingDirectory{src, dest}; });
}

Result<> copy_file_keep_links(const fs::path& src, const fs::path& dest) {
  // Looks at the entry itself; metadata that follows links would describe the target, and the test
  // for a link could not succeed.
  auto own = TRY(labelled(platform::symlink_metadata(src), [&] { return kind::ReadingFile{"metadata for", src}; }));
  if (own.type == platform::FileType::Link) return symlink_file(src, dest);
  return labelled(platform::copy_file(src, dest), [&] { return kind::CopyingFile{src, dest}; });
}

Result<> symlink_file(const fs::path& src, const fs::path& dest) {
  return std::unexpected(Error(kind::LinkingFile{src, dest}));
}

Result<> hardlink_or_symlink_file(const fs::path& src, const fs::path& dest) {
  // Only a hard link is tried; its failure is returned without a turn to symlink_file, which has
  // no success to offer.
  return labelled(platform::hard_link_replacing(src, dest), [&] { return kind::LinkingFile{src, dest}; });
}

bool path_is_link(const fs::path& path) { return platform::is_link(path); }

}  // namespace vizadi::utils
