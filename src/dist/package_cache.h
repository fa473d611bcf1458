#pragma once
// The package download cache of a manifest-driven update: one package file
// per component to install, fetched into the download directory before the
// prefix is touched, under its hex SHA-256 as the file name. A file already
// there is used again when it still hashes to its name; an unfinished
// download waits beside it as "<hash>.partial" and is resumed. After the
// update has been committed, the files it used are deleted. Any number of
// runs share the cache, each package under its lock (cache_lock.h).
//
// Only a hash of 64 lower-case hex digits ever names a file here, so nothing
// outside the download directory is written or deleted on a manifest's word;
// any other hash fails its package with ChecksumFailed before a download.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "download/url.h"
#include "src/dist/cache_lock.h"
#include "src/dist/download_cfg.h"
#include "src/dist/manifest.h"
#include "src/errors.h"
#include "src/notifications.h"

namespace vizadi::dist {

enum class PackageFormat { Gz, Xz };

// One package to fetch; `url` and `hash` as the manifest gives them.
struct PackageSource {
  Component component;
  std::string url;
  PackageFormat format;
  std::string hash;
};

// One fetched package; `path` is the verified file in the cache (releasing
// the record never deletes it).
struct DownloadedPackage {
  Component component;
  PackageFormat format;
  std::filesystem::path path;
};

struct DownloadedPackages {
  std::vector<DownloadedPackage> packages;     // in the order of the sources
  std::vector<std::string> downloaded_hashes;  // every package fetched or reused, in fetch order
  // Held until the update is done with the files: released before the
  // clean-up, which then deletes what no other run holds.
  std::vector<CacheLock> claims;
};

// True unless the configured server (`dist_server` of the temporary-file
// configuration) is exactly the built-in one.
bool server_overridden(const DownloadCfg& cfg);
// Every occurrence of DEFAULT_DIST_SERVER in `url` replaced by `dist_server`.
std::string with_dist_server(std::string_view url, std::string_view dist_server);

// One source per component, in order: the xz tarball when the build has
// both its URL and its hash, else the gzip one. Builds that are not
// available are skipped. Fails with "package not found: '{}'" or the error
// of the target lookup.
Result<std::vector<PackageSource>> select_package_sources(const Manifest& manifest,
                                                          const std::vector<Component>& components);

// Fetches every source in order, each claimed first (CacheLock::claim) so
// that no other run's clean-up deletes it, stopping at the first failure,
// which is ComponentDownloadFailed (caused by the failure) except for a URL
// that does not parse. Sends DownloadingComponent to `notify` for each; with
// `server_overridden` the built-in server in each URL becomes the configured
// one.
Result<DownloadedPackages> download_component_packages(std::vector<PackageSource> sources, const DownloadCfg& cfg,
                                                       const Manifest& manifest, const TargetTriple& target,
                                                       const DistNotifyHandler& notify, bool server_overridden);

// The verified cache file of one package, fetched (or resumed) only when the
// cache does not already hold it. A partial file that fails its checksum is
// deleted, and a server that refuses to resume one (416) gets asked for the
// whole file again. Notifications go to the configuration's handler. While
// another run downloads the package this waits, and then uses its file; the
// caller holds the package's claim for as long as it uses the file.
Result<std::filesystem::path> download_package(const DownloadCfg& cfg, const download::Url& url, std::string_view hash);

// Deletes the cache files of the given hashes after a committed update,
// but none that another live run holds (CacheLock::unclaimed). A
// file that cannot be deleted ends the clean-up with a NonFatalError
// notification ("cleaning up cached downloads", caused by the I/O error):
// the committed update stays a success.
void clean_download_cache(const DownloadCfg& cfg, const std::vector<std::string>& downloaded_hashes);

// Names the cache files that a transaction used in its temporary directory,
// so that a commit cut short by a kill can still delete them: the next
// recovery runs clean_noted_cache_files on that directory.
Result<> note_cache_files(const std::filesystem::path& work_dir, const std::vector<std::string>& downloaded_hashes);
void clean_noted_cache_files(const DownloadCfg& cfg, const std::filesystem::path& work_dir);

}  // namespace vizadi::dist
