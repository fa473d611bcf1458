/*
 * Updates one toolchain in its prefix under a lock, with update_toolchain_from_dist setting the
 * order: recovery first, then the download, then the change on disk. Both the manifest route and
 * the legacy route go through download_and_check, which compares the stored update hash before
 * fetching the larger file and verifies that file afterwards. The legacy route is entered only
 * when the manifest download reports a missing file, and it replaces components inside one
 * transaction. The new update hash is not stored here; it travels back in the outcome.
 */
#include "src/dist/dist.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "src/dist/component/components.h"
#include "src/dist/component/tar.h"
#include "src/dist/component/transaction.h"
#include "src/dist/manifest_lookup.h"
#include "src/dist/manifest_toml.h"
#include "src/dist/manifestation.h"
#include "src/dist/package_cache.h"
#include "src/dist/prefix_lock.h"
#include "src/dist/prefix_metadata.h"
#include "src/utils/checksum.h"
#include "src/utils/download_file.h"
#include "src/utils/hash.h"
#include "src/utils/utils.h"

namespace vizadi::dist {
namespace {

namespace fs = std::filesystem;
namespace dn = dist_notification;

// The update's failure texts.
namespace text {
constexpr const char* staged_dated = "not a real-world case";
constexpr const char* no_release = "no release found for '{}'";
constexpr const char* legacy_list_failed = "failed to download manifest for '{}'";
constexpr const char* obsolete_manifest =
    "the server unexpectedly provided an obsolete version of the distribution manifest";
constexpr const char* no_binary_package = "binary package was not provided for '{}'";
constexpr const char* nonexistent_version = "could not download nonexistent velk version `{}`";
constexpr const char* empty_installer = "the installer from '{}' holds no components";
}  // namespace text

constexpr std::array<std::string_view, 3> LEGACY_CHANNELS = {NIGHTLY_CHANNEL, BETA_CHANNEL, STABLE_CHANNEL};
// The component the legacy installers are announced as.
constexpr std::string_view LEGACY_COMPONENT = "velk";

// The format string is checked against the arguments at compile time, so the texts passed here
// have to be constexpr. Messages that also need a cause call fmt::format themselves and go through
// Error::with_cause.
template <class... Args>
Error msg(fmt::format_string<const Args&...> text, const Args&... args) {
  return Error(kind::Msg{fmt::format(text, args...)});
}

// Only the presence of a readable value counts; what it says is not looked at.
bool staging_enabled() { return platform::get_env_utf8("VIZADI_STAGED_MANIFEST").has_value(); }

// Whether the stored update hash says the download can be skipped; an
// unusable file only means it cannot.
bool update_hash_matches(const DownloadCfg& cfg, const fs::path& path, std::string_view update_hash) {
  // A missing path and a directory are reported alike, while a file that exists but cannot be read
  // gets its own notification. Both answers are false, which costs a download but never fails the
  // update.
  auto metadata = platform::metadata(path);
  if (!metadata || metadata->type == platform::FileType::Directory) {
    cfg.notify_handler(dn::NoUpdateHash{path});
    return false;
  }
  auto stored = utils::read_file("update hash", path);
  if (!stored) {
    cfg.notify_handler(dn::UpdateHashUnreadable{path});
    return false;
  }
  // The whole file content is compared, so even a trailing newline in it makes the hashes differ.
  return *stored == update_hash;
}

bool is_kind_download_not_exists(const Error& error) { return error.kind().get<kind::DownloadNotExists>(); }

Result<std::optional<std::string>> update_from_legacy(const DownloadCfg& cfg,
                                                      const std::optional<fs::path>& update_hash,
                                                      const ToolchainDesc& toolchain,
                                                      const component::InstalledComponents& components);

}  // namespace

// With root R, channel beta gives R/channel-velk-beta, or R/staging/channel-velk-beta while
// staging is on; with a date D it gives R/D/channel-velk-beta. The caller adds an extension such
// as .toml.
Result<std::string> channel_manifest_url(const ToolchainDesc& toolchain, std::string_view dist_root) {
  const bool staging = staging_enabled();
  const std::string root(dist_root);
  if (toolchain.date) {
    if (staging) return std::unexpected(Error(kind::Msg{text::staged_dated}));
    return root + "/" + *toolchain.date + "/channel-velk-" + toolchain.channel;
  }
  return root + (staging ? "/staging/channel-velk-" : "/channel-velk-") + toolchain.channel;
}

Result<std::optional<CheckedDownload>> download_and_check(const DownloadCfg& cfg, std::string_view url,
                                                          const std::optional<fs::path>& update_hash_path,
                                                          std::string_view extension,
                                                          std::optional<std::uint64_t> max_size) {
  const UtilsNotifyHandler lifted = lift_utils_to_download_cfg_notification(cfg);
  // This adapter borrows the lifted handler above, which therefore has to stay a named local until
  // both downloads are done.
  const UtilsNotifyHandler notify = forward_utils_notification(lifted);

  const download::Url hash_url = TRY(utils::parse_url(std::string(url) + ".sha256"));
  std::string hash;
  {
    const temp::File hash_file = TRY(temp::new_temp_file(cfg.temp_cfg, ""));
    hash = TRY(utils::download_checksum(hash_url, hash_file.path(), notify));
  }
  // The shortened hash serves only to recognise an update already applied: of 64 characters the
  // first 20 are kept. The check comes before the second download, so an unchanged channel costs
  // just the checksum file.
  std::string update_hash = hash.substr(0, UPDATE_HASH_LEN);
  if (update_hash_path && update_hash_matches(cfg, *update_hash_path, update_hash)) return std::nullopt;

  const download::Url parsed = TRY(utils::parse_url(url));
  temp::File file = TRY(temp::new_temp_file(cfg.temp_cfg, extension));
  utils::Sha256 hasher;
  // The hasher is handed to the download, so the digest is ready without reading the file a second
  // time.
  TRY(utils::download_file(parsed, file.path(), &hasher, false, notify, max_size));
  std::string calculated = std::move(hasher).finish_hex();
  // Verification uses the full hash, not the shortened one. On a mismatch the early return also
  // drops the temporary file, so no caller sees unverified content.
  if (calculated != hash)
    return std::unexpected(Error(kind::ChecksumFailed{parsed.redacted(), std::move(hash), std::move(calculated)}));
  cfg.notify_handler(dn::ChecksumPassed{parsed.redacted()});
  return CheckedDownload{std::move(file), std::move(update_hash)};
}

std::string channel_and_date(const ToolchainDesc& toolchain) {
  return toolchain.date ? toolchain.channel + "-" + *toolchain.date : toolchain.channel;
}

Result<UpdateOutcome> update_toolchain_from_dist(const DownloadCfg& cfg, const std::optional<fs::path>& update_hash,
                                                 const ToolchainDesc& toolchain, const InstallPrefix& prefix,
                                                 bool force) {
  const std::string full_name = display_toolchain_desc(toolchain);
  // Held for the whole update; what a killed run left is finished first,
  // before even the update hash is trusted.
  const PrefixLock lock = TRY(PrefixLock::acquire(prefix, cfg.temp_cfg));
  TRY(recover_interrupted_changes(prefix, cfg));
  // Opened only after recovery, so that the component registry is read in the state recovery left
  // behind.
  const component::InstalledComponents components = TRY(component::open_installed_components(prefix));
  cfg.notify_handler(dn::SyncingChannelUpdates{full_name});

  const std::string url = TRY(channel_manifest_url(toolchain, cfg.dist_root)) + ".toml";
  // The result is kept rather than passed through TRY because two failures are not final here: a
  // checksum mismatch becomes a successful outcome that carries the error, and a missing manifest
  // leads to the legacy layout. Every other error ends the update.
  auto checked = download_and_check(cfg, url, update_hash, ".toml", utils::MANIFEST_MAX_SIZE);
  if (!checked) {
    const Error& error = checked.error();
    if (error.kind().get<kind::ChecksumFailed>()) {
      cfg.notify_handler(dn::UpdateNotYetAvailable{});
      return UpdateOutcome{std::nullopt, std::move(checked.error())};
    }
    if (!is_kind_download_not_exists(error)) return std::unexpected(std::move(checked.error()));
    cfg.notify_handler(dn::TryingLegacyManifest{});
    return UpdateOutcome{TRY(update_from_legacy(cfg, update_hash, toolchain, components)), std::nullopt};
  }
  if (!*checked) return UpdateOutcome{};

  std::string update = std::move((*checked)->update_hash);
  Manifest manifest;
  {
    // The temporary file goes as soon as it has been read.
    const temp::File file = std::move((*checked)->file);
    const std::string text = TRY(utils::read_file("manifest", file.path()));
    manifest = TRY(parse_channel_manifest(text));
  }

  // A manifest without a velk package is no error at this point; the notification then simply
  // carries no version.
  std::optional<std::string_view> version;
  if (auto velk = get_package(manifest, "velk")) version = (*velk)->version;
  cfg.notify_handler(dn::LatestUpdate{manifest.date, version});

  const ManifestationStatus status = TRY(apply_manifest_update(components, toolchain.target, manifest, Changes{}, force,
                                                               cfg, cfg.notify_handler, channel_and_date(toolchain)));
  // A new manifest can still leave nothing to change. The outcome is then empty, exactly as for a
  // matching update hash, and the caller gets no new hash to store.
  if (status == ManifestationStatus::Unchanged) return UpdateOutcome{};
  return UpdateOutcome{std::move(update), std::nullopt};
}

namespace {

// The installer tarballs the server offers for the toolchain's channel or
// version, as full URLs.
Result<std::vector<std::string>> legacy_installer_urls(const DownloadCfg& cfg, const ToolchainDesc& toolchain,
                                                       const std::string& root) {
  // Any channel other than the three names is taken as a version number, and its single URL is
  // composed without asking the server. Under root R, version 1.4.0 for target T gives
  // R/velk-1.4.0-T.tar.gz.
  if (std::ranges::find(LEGACY_CHANNELS, toolchain.channel) == LEGACY_CHANNELS.end())
    return std::vector<std::string>{root + "/velk-" + toolchain.channel + "-" + toolchain.target + ".tar.gz"};

  // The lambda catches what its TRYs return, so that failures can be sorted into messages below
  // instead of leaving the function at once.
  auto list = [&]() -> Result<std::string> {
    // Passes cfg.dist_root and not root: channel_manifest_url adds the date itself, and root
    // already contains it.
    const std::string url = TRY(channel_manifest_url(toolchain, cfg.dist_root));
    // No update hash is given because the stored one is compared with the installer tarball later,
    // not with this list.
    auto checked = TRY(download_and_check(cfg, url, std::nullopt, "", utils::DOCUMENT_MAX_SIZE));
    // Without an update-hash file the download is never skipped.
    if (!checked) panic("legacy channel list skipped without an update hash");
    return TRY(utils::read_file("manifest", checked->file.path()));
  }();
  if (!list) {
    const std::string name = channel_and_date(toolchain);
    if (is_kind_download_not_exists(list.error())) return std::unexpected(msg(text::no_release, name));
    // A checksum failure keeps its own kind for the caller; the remaining errors become the cause
    // of a message naming the channel.
    if (list.error().kind().get<kind::ChecksumFailed>()) return std::unexpected(std::move(list.error()));
    return std::unexpected(
        Error::with_cause(kind::Msg{fmt::format(text::legacy_list_failed, name)}, std::move(list.error())));
  }
  std::vector<std::string> urls;
  for (auto line : component::split_lines(*list)) urls.push_back(root + "/" + std::string(line));
  return urls;
}

// Replaces every installed component by those of the installer tarball.
Result<std::optional<std::string>> install_legacy_installer(const DownloadCfg& cfg,
                                                            const std::optional<fs::path>& update_hash,
                                                            const ToolchainDesc& toolchain,
                                                            const component::InstalledComponents& components,
                                                            const std::vector<std::string>& urls) {
  // A prefix that already has a distribution config is refused before anything is downloaded or
  // removed.
  if (TRY(read_dist_config(components.prefix()))) return std::unexpected(Error(kind::Msg{text::obsolete_manifest}));

  const std::string pattern = toolchain.target + ".tar.gz";
  // The first URL containing the target followed by .tar.gz wins, in list order. A list without
  // one fails here, with the installed components untouched.
  auto chosen = std::ranges::find_if(urls, [&](const std::string& url) { return url.contains(pattern); });
  if (chosen == urls.end()) return std::unexpected(msg(text::no_binary_package, toolchain.target));
  const std::string url = with_dist_server(*chosen, cfg.temp_cfg.dist_server);

  const DistNotifyHandler& notify = cfg.notify_handler;
  notify(dn::DownloadingComponent{LEGACY_COMPONENT, toolchain.target, toolchain.target});
  const DistNotifyHandler forward = forward_dist_notification(notify);
  const fs::path bogus_dir("bogus");
  // The server and the cache directory are placeholders: download_and_check uses only the
  // temporary configuration and the handler. No size limit is passed for the installer.
  const DownloadCfg installer_cfg{"bogus", cfg.temp_cfg, bogus_dir, forward};
  auto checked = TRY(download_and_check(installer_cfg, url, update_hash, ".tar.gz", std::nullopt));
  if (!checked) return std::nullopt;
  notify(dn::InstallingComponent{LEGACY_COMPONENT, toolchain.target, toolchain.target});

  // Released uncommitted on every failure below, which rolls it back.
  component::Transaction tx = TRY(component::Transaction::open(components.prefix(), cfg.temp_cfg, forward));
  // The package unpacks into the transaction's directory; this copy of its
  // configuration outlives a transaction that a failed install released.
  const temp::Cfg work_cfg = tx.temp_cfg();
  // Each step consumes the transaction and returns it for the next one. If a step fails, TRY
  // leaves the function without a commit, so earlier removals are undone as well.
  for (const auto& installed : TRY(component::list_installed_components(components)))
    tx = TRY(component::uninstall_component(installed, std::move(tx)));
  const component::TarGzPackage package = TRY(component::open_tar_gz_package_file(checked->file.path(), work_cfg));
  std::vector<std::string> names = package.components();
  // Committing nothing would report a first install that installed nothing.
  if (names.empty()) return std::unexpected(msg(text::empty_installer, TRY(utils::parse_url(url)).redacted()));
  // The package lists its components in no defined order; a sorted one
  // keeps the registry the same from run to run.
  std::ranges::sort(names);
  for (const auto& name : names) tx = TRY(package.install(components, name, std::nullopt, std::move(tx)));
  // The removals and installs take effect together here, and only then is the update hash handed
  // back.
  component::transaction_commit(std::move(tx));
  return std::move(checked->update_hash);
}

Result<std::optional<std::string>> update_from_legacy(const DownloadCfg& cfg,
                                                      const std::optional<fs::path>& update_hash,
                                                      const ToolchainDesc& toolchain,
                                                      const component::InstalledComponents& components) {
  const std::string root = toolchain.date ? cfg.dist_root + "/" + *toolchain.date : cfg.dist_root;
  const std::vector<std::string> urls = TRY(legacy_installer_urls(cfg, toolchain, root));
  auto installed = install_legacy_installer(cfg, update_hash, toolchain, components, urls);
  // A version URL is composed unchecked, so this is where a version the server lacks shows up.
  // Only the missing-file error is reworded, with the original as cause; others pass unchanged.
  if (!installed && is_kind_download_not_exists(installed.error()))
    return std::unexpected(
        Error::with_cause(kind::Msg{fmt::format(text::nonexistent_version, display_toolchain_desc(toolchain))},
                          std::move(installed.error())));
  return installed;
}

}  // namespace
}  // namespace vizadi::dist
