#pragma once
// The manifestation: brings one install prefix in line with a channel
// manifest. Every package is fetched and verified into the download cache
// before the prefix is touched; all changes to the prefix then happen in one
// transaction, so a failure (a panic included) leaves it as it was.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/file.h"
#include "src/dist/component/components.h"
#include "src/dist/component/tar_stream.h"
#include "src/dist/download_cfg.h"
#include "src/dist/manifest.h"
#include "src/dist/plan.h"
#include "src/errors.h"
#include "src/notifications.h"

namespace vizadi::dist {

enum class ManifestationStatus {
  Changed = 0,
  Unchanged = 1,  // nothing to uninstall or install: nothing fetched or written
};

// Under the prefix's lock, after recover_interrupted_changes: plans,
// fetches, then uninstalls, installs and writes the installed manifest and
// dist config in one transaction, commits and deletes the used packages
// from the cache. `components` is the registry of the prefix to change;
// `toolchain` is quoted in RequestedComponentsUnavailable.
Result<ManifestationStatus> apply_manifest_update(const component::InstalledComponents& components,
                                                  const TargetTriple& target, const Manifest& new_manifest,
                                                  Changes changes, bool force, const DownloadCfg& download_cfg,
                                                  const DistNotifyHandler& notify_handler, std::string_view toolchain);

// Finishes what a process killed in the middle of a change to the prefix
// left: its transaction is rolled back, or, once its commit was recorded,
// what it left is deleted, the cache files it used included. Nothing when
// the prefix has no journal (component::has_journal tells with one look)
// but the package cache's lock files that killed runs left.
// Takes the prefix's lock, waiting while another process holds it.
Result<> recover_interrupted_changes(const InstallPrefix& prefix, const DownloadCfg& download_cfg);

// A package file read while it is unpacked, announcing its progress as a
// download: the file's size before every read, then the bytes read, or
// DownloadFinished for the read that reaches the size and at the end.
class ProgressFileReader final : public component::ByteStream {
 public:
  // `notify` is borrowed and must outlive the reader.
  ProgressFileReader(platform::File file, const UtilsNotifyHandler& notify) : file_(std::move(file)), notify_(notify) {}

  component::IoResult<std::size_t> read(std::span<std::byte> buf) override;

  std::uint64_t read_count() const { return read_count_; }
  std::uint64_t file_size() const { return file_size_; }

 private:
  std::uint64_t read_count_ = 0;
  std::uint64_t file_size_ = 0;
  platform::File file_;
  const UtilsNotifyHandler& notify_;
};

}  // namespace vizadi::dist
