#include "src/dist/manifestation.h"

#include <memory>
#include <optional>
#include <string>

#include "src/dist/cache_lock.h"
#include "src/dist/component/package.h"
#include "src/dist/component/tar.h"
#include "src/dist/component/transaction.h"
#include "src/dist/manifest_lookup.h"
#include "src/dist/package_cache.h"
#include "src/dist/prefix_lock.h"
#include "src/dist/prefix_metadata.h"
#include "src/utils/raw.h"

namespace vizadi::dist {

namespace {

using component::InstalledComponents;
using component::Transaction;

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// What every step inside the transaction reads.
struct Step {
  const InstalledComponents& components;
  const TargetTriple& target;
  const Manifest& manifest;
  const temp::Cfg& temp_cfg;
  const DistNotifyHandler& notify;
};

// A prefix filled by the legacy installer path has a registry but no dist
// config: everything in it goes first.
Result<Transaction> clear_legacy_prefix(const Step& step, Transaction tx) {
  auto config = TRY(read_dist_config(step.components.prefix()));
  auto installed = TRY(component::list_installed_components(step.components));
  if (config) return tx;
  for (const auto& entry : installed) tx = TRY(component::uninstall_component(entry, std::move(tx)));
  return tx;
}

Result<Transaction> uninstall(const Step& step, const Component& c, bool server_overridden, Transaction tx) {
  auto name = component_short_name(c, step.manifest);
  if (server_overridden)
    step.notify(dist_notification::RemovingPreviousComponent{name, step.target, view(c.target)});
  else
    step.notify(dist_notification::RemovingComponent{name, step.target, view(c.target)});

  // The registry may know it under its bare package name only.
  auto entry = TRY(component::installed_component_for(step.components, installer_component_name(c)));
  if (!entry) entry = TRY(component::installed_component_for(step.components, c.pkg));
  if (!entry) {
    step.notify(dist_notification::UninstallComponentNotFound{name});
    return tx;
  }
  return component::uninstall_component(*entry, std::move(tx));
}

Result<std::unique_ptr<component::ComponentPackage>> open_package(component::ByteStream& in, PackageFormat format,
                                                                  const temp::Cfg& cfg) {
  if (format == PackageFormat::Xz) return std::make_unique<component::TarXzPackage>(TRY(open_tar_xz_package(in, cfg)));
  return std::make_unique<component::TarGzPackage>(TRY(open_tar_gz_package(in, cfg)));
}

Result<Transaction> install(const Step& step, const DownloadedPackage& downloaded, Transaction tx) {
  const auto& c = downloaded.component;
  auto short_name = component_short_name(c, step.manifest);
  step.notify(dist_notification::InstallingComponent{short_name, step.target, view(c.target)});

  auto file = platform::open_file(downloaded.path, platform::OpenMode::Read);
  if (!file) return std::unexpected(Error(kind::ReadingFile{"downloaded", downloaded.path}));
  auto lifted = lift_utils_to_dist_notification_ref(step.notify);
  ProgressFileReader reader(std::move(*file), lifted);
  // Released before the reader: the unpacked tree goes, then the file closes.
  auto package = TRY(open_package(reader, downloaded.format, step.temp_cfg));

  auto name = installer_component_name(c);
  if (!package->contains(name, c.pkg)) return std::unexpected(Error(kind::CorruptComponent{short_name}));
  return package->install(step.components, name, c.pkg, std::move(tx));
}

}  // namespace

component::IoResult<std::size_t> ProgressFileReader::read(std::span<std::byte> buf) {
  auto size = file_.size();
  if (!size) return std::unexpected(utils::raw::io_error(size.error()));
  file_size_ = *size;
  notify_(utils_notification::DownloadContentLengthReceived{file_size_});
  auto count = file_.read(buf);
  if (!count) return std::unexpected(utils::raw::io_error(count.error()));
  read_count_ += *count;
  if (*count != 0 && read_count_ != file_size_)
    notify_(utils_notification::DownloadDataReceived{buf.first(*count)});
  else
    notify_(utils_notification::DownloadFinished{});
  return *count;
}

Result<ManifestationStatus> apply_manifest_update(const InstalledComponents& components, const TargetTriple& target,
                                                  const Manifest& new_manifest, Changes changes, bool force,
                                                  const DownloadCfg& download_cfg,
                                                  const DistNotifyHandler& notify_handler, std::string_view toolchain) {
  // Nobody else changes the prefix meanwhile, and what a killed run left is
  // finished before it is read.
  const PrefixLock lock = TRY(PrefixLock::acquire(components.prefix(), download_cfg.temp_cfg));
  TRY(recover_interrupted_changes(components.prefix(), download_cfg));
  auto plan = TRY(plan_update(components, target, new_manifest, changes, notify_handler));
  // A plan without changes is no change, unless what it leaves lacks a
  // required package: a first install from a channel whose velk build has no
  // components must fail in check_plan, not report success.
  if (plan.uninstall_list.empty() && plan.install_list.empty() && missing_required_packages(plan, target).empty())
    return ManifestationStatus::Unchanged;
  TRY(check_plan(plan, new_manifest, target, force, toolchain));
  const bool overridden = server_overridden(download_cfg);

  // Everything is fetched and verified before the prefix is touched.
  auto sources = TRY(select_package_sources(new_manifest, plan.install_list));
  auto fetched = TRY(
      download_component_packages(std::move(sources), download_cfg, new_manifest, target, notify_handler, overridden));

  // From here on every way out but the commit rolls the prefix back.
  Transaction tx = TRY(Transaction::open(components.prefix(), download_cfg.temp_cfg, notify_handler));
  // Packages unpack into the transaction's directory; this copy of its
  // configuration outlives a transaction that a failed install released.
  const temp::Cfg work_cfg = tx.temp_cfg();
  const Step step{components, target, new_manifest, work_cfg, notify_handler};
  tx = TRY(clear_legacy_prefix(step, std::move(tx)));
  for (const auto& c : plan.uninstall_list) tx = TRY(uninstall(step, c, overridden, std::move(tx)));
  for (const auto& downloaded : fetched.packages) tx = TRY(install(step, downloaded, std::move(tx)));
  TRY(write_installed_manifest(tx, new_manifest));
  TRY(write_dist_config(tx, plan.final_list));
  TRY(note_cache_files(work_cfg.root_directory, fetched.downloaded_hashes));
  component::transaction_commit(std::move(tx), [&] {
    fetched.claims.clear();
    clean_download_cache(download_cfg, fetched.downloaded_hashes);
  });
  return ManifestationStatus::Changed;
}

Result<> recover_interrupted_changes(const InstallPrefix& prefix, const DownloadCfg& cfg) {
  auto committed = [&](const std::filesystem::path& work_dir) { clean_noted_cache_files(cfg, work_dir); };
  TRY(component::recover_transaction(prefix, cfg.temp_cfg, cfg.notify_handler, committed));
  CacheLock::remove_stale(cfg.temp_cfg);
  return {};
}

}  // namespace vizadi::dist
