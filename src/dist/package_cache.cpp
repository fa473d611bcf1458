#include "src/dist/package_cache.h"

#include <fmt/format.h>

#include <memory>

#include "download/download.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "src/dist/cache_lock.h"
#include "src/dist/component/components.h"
#include "src/dist/manifest_lookup.h"
#include "src/utils/download_file.h"
#include "src/utils/hash.h"
#include "src/utils/raw.h"
#include "src/utils/utils.h"

namespace vizadi::dist {
namespace {

namespace fs = std::filesystem;
namespace dn = dist_notification;

// The cache's failure texts.
namespace text {
constexpr const char* opening_cached_file = "opening already downloaded file";
constexpr const char* cleaning_previous_download = "cleaning up previous download";
constexpr const char* cleaning_cached_downloads = "cleaning up cached downloads";
// The value may hold line breaks; it is shown escaped.
constexpr const char* not_a_cache_name = "refusing to name a downloaded file {:?}: not a SHA-256 hash";
}  // namespace text

constexpr const char* download_dir_label = "Download Directory";
// In a transaction's directory: the names of the cache files it used.
constexpr std::string_view NOTED_CACHE_FILES = "used-downloads";
constexpr std::size_t HASH_BLOCK_SIZE = 32768;

Error io_failure(const char* text, std::error_code code) {
  return Error::with_cause(kind::Msg{text}, utils::raw::io_error(code));
}

// A hash that is not 64 lower-case hex digits never matches a download, and
// never names a file: it fails as a checksum that nothing was fetched for.
Result<> check_cache_name(std::string_view hash, const std::string& url_text) {
  if (utils::is_sha256_hex(hash)) return {};
  return std::unexpected(Error::with_cause(kind::ChecksumFailed{url_text, std::string(hash), ""},
                                           Error(kind::Msg{fmt::format(text::not_a_cache_name, hash)})));
}

// A read that fails counts as the end of the file: the digest then differs
// and the file is fetched again.
Result<std::string> hash_cached_file(const fs::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::Read);
  if (!file) return std::unexpected(io_failure(text::opening_cached_file, file.error()));
  utils::Sha256 hasher;
  auto buffer = std::make_unique<std::byte[]>(HASH_BLOCK_SIZE);
  for (;;) {
    auto n = file->read(std::span(buffer.get(), HASH_BLOCK_SIZE));
    if (!n || *n == 0) break;
    hasher.update(std::span<const std::byte>(buffer.get(), *n));
  }
  return std::move(hasher).finish_hex();
}

// The server refused the resume of a partial file: 416 for the range asked,
// or a whole body in answer to a range request.
bool is_refused_resume(const Error& error) {
  const auto* converted = dynamic_cast<const Error*>(error.cause());
  if (!converted) return false;
  const auto* download = converted->kind().get<kind::Download>();
  return download && download::is_refused_resume(download->kind, converted->cause());
}

// Downloads into the partial file, continuing what it holds; the digest
// covers the whole file.
Result<std::string> fetch_partial(const download::Url& url, const fs::path& partial, const UtilsNotifyHandler& notify) {
  utils::Sha256 hasher;
  TRY(utils::download_file(url, partial, &hasher, true, notify));
  return std::move(hasher).finish_hex();
}

// The package stays claimed until the update is done with it.
Result<fs::path> claim_and_download(const DownloadCfg& cfg, const download::Url& url, std::string_view hash,
                                    std::vector<CacheLock>& claims) {
  TRY(check_cache_name(hash, url.redacted()));
  claims.push_back(TRY(CacheLock::claim(cfg.temp_cfg, hash)));
  return download_package(cfg, url, hash);
}

}  // namespace

bool server_overridden(const DownloadCfg& cfg) { return cfg.temp_cfg.dist_server != DEFAULT_DIST_SERVER; }

std::string with_dist_server(std::string_view url, std::string_view dist_server) {
  std::string out;
  for (std::size_t at = url.find(DEFAULT_DIST_SERVER); at != std::string_view::npos;
       at = url.find(DEFAULT_DIST_SERVER)) {
    out.append(url.substr(0, at)).append(dist_server);
    url.remove_prefix(at + DEFAULT_DIST_SERVER.size());
  }
  return out.append(url);
}

Result<std::vector<PackageSource>> select_package_sources(const Manifest& manifest,
                                                          const std::vector<Component>& components) {
  std::vector<PackageSource> sources;
  for (const auto& component : components) {
    const Package* package = TRY(get_package(manifest, component.pkg));
    const TargetedPackage* build = TRY(package_target(*package, component.target));
    if (!build->bins) continue;
    const PackageBins& bins = *build->bins;
    if (bins.xz_url && bins.xz_hash)
      sources.push_back({component, *bins.xz_url, PackageFormat::Xz, *bins.xz_hash});
    else
      sources.push_back({component, bins.url, PackageFormat::Gz, bins.hash});
  }
  return sources;
}

Result<DownloadedPackages> download_component_packages(std::vector<PackageSource> sources, const DownloadCfg& cfg,
                                                       const Manifest& manifest, const TargetTriple& target,
                                                       const DistNotifyHandler& notify, bool server_overridden) {
  DownloadedPackages downloaded;
  for (auto& source : sources) {
    const std::string short_name = component_short_name(source.component, manifest);
    notify(dn::DownloadingComponent{short_name, target, source.component.target});
    const std::string url = server_overridden ? with_dist_server(source.url, cfg.temp_cfg.dist_server) : source.url;
    const download::Url parsed = TRY(utils::parse_url(url));
    auto path = claim_and_download(cfg, parsed, source.hash, downloaded.claims);
    if (!path)
      return std::unexpected(Error::with_cause(
          kind::ComponentDownloadFailed{component_name(source.component, manifest)}, std::move(path.error())));
    downloaded.downloaded_hashes.push_back(source.hash);
    downloaded.packages.push_back({std::move(source.component), source.format, std::move(*path)});
  }
  return downloaded;
}

Result<fs::path> download_package(const DownloadCfg& cfg, const download::Url& url, std::string_view hash) {
  const std::string url_text = url.redacted();
  TRY(check_cache_name(hash, url_text));
  const UtilsNotifyHandler notify = lift_utils_to_download_cfg_notification(cfg);
  TRY(utils::ensure_dir_exists(download_dir_label, cfg.download_dir, notify));
  const fs::path target = cfg.download_dir / hash;
  auto verified = [&]() -> Result<bool> { return TRY(hash_cached_file(target)) == hash; };
  auto reused = [&] {
    cfg.notify_handler(dn::ReusingDownloadedFile{});
    cfg.notify_handler(dn::ChecksumPassed{url_text});
    return target;
  };

  // A file that is there is looked at without waiting for anyone: only a
  // verified download ever bears its name.
  if (utils::path_exists(target) && TRY(verified())) return reused();
  // One run at a time fetches a package, or deletes its damaged file; one
  // that waited for another finds what that one fetched.
  const CacheLock fetching = TRY(CacheLock::fetching(cfg.temp_cfg, hash));
  if (utils::path_exists(target)) {
    if (TRY(verified())) return reused();
    cfg.notify_handler(dn::CachedDownloadChecksumFailed{});
    if (auto removed = platform::remove_file(target); !removed)
      return std::unexpected(io_failure(text::cleaning_previous_download, removed.error()));
  }

  const fs::path partial = cfg.download_dir / (std::string(hash) + ".partial");
  auto calculated = fetch_partial(url, partial, notify);
  if (!calculated && is_refused_resume(calculated.error()) && utils::path_exists(partial)) {
    // The partial file is not a prefix of what the server has: start over.
    if (auto removed = platform::remove_file(partial); !removed) return std::unexpected(std::move(calculated.error()));
    calculated = fetch_partial(url, partial, notify);
  }
  if (!calculated) return std::unexpected(std::move(calculated.error()));
  if (*calculated != hash) {
    // Resuming bytes that are known to be wrong would fail every later try.
    (void)platform::remove_file(partial);
    return std::unexpected(Error(kind::ChecksumFailed{url_text, std::string(hash), std::move(*calculated)}));
  }
  cfg.notify_handler(dn::ChecksumPassed{url_text});
  TRY(utils::rename_path("downloaded", partial, target));
  return target;
}

void clean_download_cache(const DownloadCfg& cfg, const std::vector<std::string>& downloaded_hashes) {
  for (const auto& hash : downloaded_hashes) {
    // Hashes that did not name a cache file cannot name one to delete.
    if (!utils::is_sha256_hex(hash)) continue;
    const fs::path file = cfg.download_dir / hash;
    if (!utils::path_exists(file)) continue;
    auto unclaimed = CacheLock::unclaimed(cfg.temp_cfg, hash);
    if (!unclaimed) {
      cfg.notify_handler(dn::NonFatalError{
          Error::with_cause(kind::Msg{text::cleaning_cached_downloads}, std::move(unclaimed.error()))});
      return;
    }
    // Another run uses the file: the last one done with it deletes it.
    if (!*unclaimed) continue;
    if (auto removed = platform::remove_file(file); !removed) {
      const Error error = io_failure(text::cleaning_cached_downloads, removed.error());
      cfg.notify_handler(dn::NonFatalError{error});
      return;
    }
  }
}

Result<> note_cache_files(const fs::path& work_dir, const std::vector<std::string>& downloaded_hashes) {
  std::string lines;
  for (const auto& hash : downloaded_hashes) lines += hash + "\n";
  return utils::write_file("used downloads", work_dir / NOTED_CACHE_FILES, lines);
}

void clean_noted_cache_files(const DownloadCfg& cfg, const fs::path& work_dir) {
  auto text = utils::read_file("used downloads", work_dir / NOTED_CACHE_FILES);
  if (!text) return;  // noted only right before the commit
  std::vector<std::string> hashes;
  for (auto line : component::split_lines(*text)) hashes.emplace_back(line);
  clean_download_cache(cfg, hashes);
}

}  // namespace vizadi::dist
