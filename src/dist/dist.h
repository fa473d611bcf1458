#pragma once
// The distribution update of one toolchain: fetch the channel manifest with
// its checksum file, skip everything when it is the one applied last time
// (the update hash), else apply it through the manifestation. A server
// without a manifest for the channel is served by the legacy layout: a list
// of installer tarballs per channel, or one tarball per version number.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/dist/download_cfg.h"
#include "src/dist/names.h"
#include "src/dist/prefix.h"
#include "src/errors.h"
#include "src/temp.h"

namespace vizadi::dist {

// The update hash is this many leading characters of a checksum file's hash.
inline constexpr std::size_t UPDATE_HASH_LEN = 20;

// A verified download in a temporary file and the update hash of its
// checksum file.
struct CheckedDownload {
  temp::File file;
  std::string update_hash;
};

// The channel manifest's URL without extension: `dist_root`, "/" and the
// date for a dated toolchain, then "/channel-velk-" and the channel; an
// undated one reads "/staging/channel-velk-" while VIZADI_STAGED_MANIFEST is
// set to valid UTF-8. A dated toolchain while it is set has no URL: an error.
Result<std::string> channel_manifest_url(const ToolchainDesc& toolchain, std::string_view dist_root);

// Downloads url + ".sha256" (its first 64 characters are the expected hash),
// then, unless the update-hash file holds exactly the update hash (absent is
// returned then, and nothing else is fetched), url itself into a temporary
// file named with `extension`, checked against the expected hash
// (ChecksumFailed). Missing files give DownloadNotExists. The checksum file
// may hold CHECKSUM_FILE_MAX_SIZE bytes, the file itself `max_size`.
Result<std::optional<CheckedDownload>> download_and_check(const DownloadCfg& cfg, std::string_view url,
                                                          const std::optional<std::filesystem::path>& update_hash,
                                                          std::string_view extension,
                                                          std::optional<std::uint64_t> max_size);

// How the distribution's messages name a toolchain: the channel and, for a
// dated one, "-" and the date.
std::string channel_and_date(const ToolchainDesc& toolchain);

// What an update that did not fail did.
struct UpdateOutcome {
  // The new update hash for the caller to store; absent when nothing changed.
  std::optional<std::string> update_hash;
  // Set when nothing changed because the server's manifest does not match
  // its checksum file (yet): that ChecksumFailed error. An installed
  // toolchain stays as it was; a first install, having nothing, fails with
  // it as the cause.
  std::optional<Error> checksum_failure;
};

// Brings the toolchain in `prefix` up to date. Nothing changes for the same
// update hash, a manifest not yet matching its checksum, or nothing to do.
// The notification handler is the one of `cfg`.
Result<UpdateOutcome> update_toolchain_from_dist(const DownloadCfg& cfg,
                                                 const std::optional<std::filesystem::path>& update_hash,
                                                 const ToolchainDesc& toolchain, const InstallPrefix& prefix,
                                                 bool force);

}  // namespace vizadi::dist
