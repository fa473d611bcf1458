#include "src/notifications.h"

#include <fmt/format.h>

#include <tuple>

#include "src/text_table.h"

namespace vizadi {

using text_table::computed;
using text_table::fill;
using text_table::values;

namespace {

// Short names for the table columns. The fourth level is written out as NotificationLevel::Error
// in the rows, because plain Error is the error type that NonFatalError carries.
constexpr auto Verbose = NotificationLevel::Verbose;
constexpr auto Info = NotificationLevel::Info;
constexpr auto Warn = NotificationLevel::Warn;

template <class K, class M, class L>
struct Row {
  using Kind = K;
  M message;
  L level;
};
template <class K, class M, class L>
consteval auto row(M message, L level) {
  auto m = text_table::checked<K>(message);
  return Row<K, decltype(m), L>{m, level};
}

// A wrapping variant: the carried notification's text and level.
constexpr auto inner_message = computed([](auto& n) { return message(n.notification); });
// Overload resolution on the type of the carried reference picks the next table down. The
// recursion ends because a utilities or temp notification carries no other notification.
constexpr auto inner_level = computed([](auto& n) { return level(n.notification); });

// The shared rule of the component notifications: the target is shown only
// when present and different from the host.
template <class N>
std::string component_message(std::string_view verb, const N& n) {
  // The verb text already ends with the opening quote, so only the closing one is added here:
  // "removing component '" with component velkc gives "removing component 'velkc'". The test for a
  // missing target must come first, since the second half dereferences it.
  if (!n.target || *n.target == n.host) return fmt::format("{}{}'", verb, n.component);
  return fmt::format("{}{}' for '{}'", verb, n.component, *n.target);
}

// A deletion: its text and level depend on its outcome.
constexpr auto deletion_message(fmt::format_string<std::string> deleted, fmt::format_string<std::string> failed) {
  return computed([=](auto& n) { return fmt::format(n.outcome ? deleted : failed, path_text(n.path)); });
}
constexpr auto deletion_level = computed([](auto& n) { return n.outcome ? Verbose : Warn; });

namespace un = utils_notification;
constexpr auto utils_rows = std::tuple{
    row<un::CreatingDirectory>(fill("creating {} directory: '{}'", [](auto& n) { return values(n.name, n.path); }),
                               Verbose),
    row<un::LinkingDirectory>(fill("linking directory from: '{}'", [](auto& n) { return values(n.dest); }), Verbose),
    row<un::CopyingDirectory>(fill("coping directory from: '{}'", [](auto& n) { return values(n.src); }), Verbose),
    row<un::RemovingDirectory>(fill("removing {} directory: '{}'", [](auto& n) { return values(n.name, n.path); }),
                               Verbose),
    // The URL without user name and password: a verbose log is no place for them.
    row<un::DownloadingFile>(fill("downloading file from: '{}'", [](auto& n) { return values(n.url.redacted()); }),
                             Verbose),
    row<un::DownloadContentLengthReceived>(fill("download size is: '{}'", [](auto& n) { return values(n.length); }),
                                           Verbose),
    row<un::DownloadDataReceived>(fill("received some data of size {}", [](auto& n) { return values(n.data.size()); }),
                                  Verbose),
    row<un::DownloadFinished>("download finished", Verbose),
    row<un::NoCanonicalPath>(fill("could not canonicalize path: '{}'", [](auto& n) { return values(n.path); }), Warn),
    row<un::ResumingPartialDownload>("resuming partial download", Verbose),
    row<un::UsingCurl>("downloading with curl", Verbose),
    row<un::UsingHttpClient>("downloading with cpp-httplib", Verbose),
};

namespace tn = temp_notification;
constexpr auto temp_rows = std::tuple{
    row<tn::CreatingRoot>(fill("creating temp root: {}", [](auto& n) { return values(n.path); }), Verbose),
    row<tn::CreatingFile>(fill("creating temp file: {}", [](auto& n) { return values(n.path); }), Verbose),
    row<tn::CreatingDirectory>(fill("creating temp directory: {}", [](auto& n) { return values(n.path); }), Verbose),
    row<tn::FileDeletion>(deletion_message("deleted temp file: {}", "could not delete temp file: {}"), deletion_level),
    row<tn::DirectoryDeletion>(deletion_message("deleted temp directory: {}", "could not delete temp directory: {}"),
                               deletion_level),
};

namespace dn = dist_notification;
constexpr auto dist_rows = std::tuple{
    row<dn::Utils>(inner_message, inner_level),
    row<dn::Temp>(inner_message, inner_level),
    row<dn::Extracting>("extracting...", Info),
    row<dn::ComponentUpToDate>(fill("component {} is up to date", [](auto& n) { return values(n.component); }), Info),
    row<dn::UpdateHashUnreadable>(
        fill("can't read update hash file: '{}', can't skip update...", [](auto& n) { return values(n.path); }), Warn),
    row<dn::NoUpdateHash>(fill("no update hash at: '{}'", [](auto& n) { return values(n.path); }), Verbose),
    row<dn::ChecksumPassed>("checksum passed", Verbose),
    row<dn::SignatureValid>("signature valid", Info),
    row<dn::ReusingDownloadedFile>("reusing previously downloaded file", Verbose),
    row<dn::CachedDownloadChecksumFailed>("bad checksum for cached download", Warn),
    row<dn::RollingBack>("rolling back changes", Info),
    row<dn::RecoveringInterruptedChanges>(
        computed([](auto& n) {
          if (n.committed)
            return fmt::format("the last change to '{}' was interrupted after its commit; finishing it",
                               path_text(n.prefix));
          return fmt::format("the last change to '{}' was interrupted; rolling it back", path_text(n.prefix));
        }),
        Warn),
    row<dn::RollbackUnfinished>(fill("could not finish rolling back '{}'; the next run will finish it",
                                     [](auto& n) { return values(n.prefix); }),
                                Warn),
    row<dn::ExtensionNotInstalled>(
        fill("extension '{}' was not installed", [](auto& n) { return values(n.component); }), Warn),
    row<dn::NonFatalError>(computed([](auto& n) { return n.error.message(); }), NotificationLevel::Error),
    row<dn::UninstallComponentNotFound>(
        fill("during uninstall component {} was not found", [](auto& n) { return values(n.component); }), Warn),
    row<dn::DownloadingComponent>(computed([](auto& n) { return component_message("downloading component '", n); }),
                                  Info),
    row<dn::InstallingComponent>(computed([](auto& n) { return component_message("installing component '", n); }),
                                 Info),
    row<dn::RemovingComponent>(computed([](auto& n) { return component_message("removing component '", n); }), Info),
    row<dn::RemovingPreviousComponent>(
        computed([](auto& n) { return component_message("removing previous version of component '", n); }), Info),
    row<dn::SyncingChannelUpdates>(
        fill("syncing channel updates for '{}'", [](auto& n) { return values(n.toolchain); }), Info),
    row<dn::LatestUpdate>(computed([](auto& n) {
                            if (n.version)
                              return fmt::format("latest update on {}, velk version {}", n.date, *n.version);
                            return fmt::format("latest update on {}, no velk version", n.date);
                          }),
                          Info),
    row<dn::TryingLegacyManifest>("manifest not found. trying legacy manifest", Verbose),
    row<dn::UpdateNotYetAvailable>("update not yet available, sorry! try again later", Info),
    row<dn::ComponentNotAvailable>(computed([](auto& n) {
                                     if (n.target) {
                                       return fmt::format("component '{}' is not available anymore on target '{}'",
                                                          n.component, *n.target);
                                     }
                                     return fmt::format("component '{}' is not available anymore", n.component);
                                   }),
                                   Warn),
};

namespace nn = notification;
constexpr auto top_rows = std::tuple{
    row<nn::Dist>(inner_message, inner_level),
    row<nn::Utils>(inner_message, inner_level),
    row<nn::Temp>(inner_message, inner_level),
    row<nn::DefaultToolchainSet>(fill("default toolchain set to '{}'", [](auto& n) { return values(n.toolchain); }),
                                 Info),
    row<nn::OverrideToolchainSet>(
        fill("override toolchain for '{}' set to '{}'", [](auto& n) { return values(n.directory, n.toolchain); }),
        Info),
    row<nn::LookingForToolchain>(
        fill("looking for installed toolchain '{}'", [](auto& n) { return values(n.toolchain); }), Verbose),
    row<nn::ToolchainDirectory>(fill("toolchain directory: '{}'", [](auto& n) { return values(n.path); }), Verbose),
    row<nn::UpdatingToolchain>(fill("updating existing install for '{}'", [](auto& n) { return values(n.toolchain); }),
                               Verbose),
    row<nn::InstallingToolchain>(fill("installing toolchain '{}'", [](auto& n) { return values(n.toolchain); }),
                                 Verbose),
    row<nn::ToolchainInstalled>(fill("toolchain '{}' installed", [](auto& n) { return values(n.toolchain); }), Verbose),
    row<nn::UsingExistingToolchain>(
        fill("using existing install for '{}'", [](auto& n) { return values(n.toolchain); }), Info),
    row<nn::UninstallingToolchain>(fill("uninstalling toolchain '{}'", [](auto& n) { return values(n.toolchain); }),
                                   Info),
    row<nn::ToolchainUninstalled>(fill("toolchain '{}' uninstalled", [](auto& n) { return values(n.toolchain); }),
                                  Info),
    row<nn::ToolchainNotInstalled>(fill("no toolchain installed for '{}'", [](auto& n) { return values(n.toolchain); }),
                                   Info),
    row<nn::ToolchainUpToDate>("toolchain is already up to date", Verbose),
    row<nn::UpgradingMetadata>(
        fill("upgrading metadata version from '{}' to '{}'", [](auto& n) { return values(n.from, n.to); }), Info),
    row<nn::MetadataUpToDate>(
        fill("nothing to upgrade: metadata version is already '{}'", [](auto& n) { return values(n.version); }), Info),
    row<nn::WritingMetadataVersion>(fill("writing metadata version: '{}'", [](auto& n) { return values(n.version); }),
                                    Verbose),
    row<nn::ReadMetadataVersion>(fill("read metadata version: '{}'", [](auto& n) { return values(n.version); }),
                                 Verbose),
    row<nn::ForeignOverrideFile>(
        fill("ignoring '{}': it belongs to another user", [](auto& n) { return values(n.path); }), Warn),
    row<nn::NonFatalError>(computed([](auto& n) { return n.error.message(); }), NotificationLevel::Error),
    row<nn::UpgradeRemovesToolchains>(
        "this upgrade will remove all existing toolchains. you will need to reinstall them", Warn),
    row<nn::MissingFileToUninstall>(
        fill("expected file does not exist to uninstall: {}", [](auto& n) { return values(n.path); }), Warn),
};

// Rendering gives a different type from row to row, such as a literal or a formatted string.
// Converting to std::string gives the visit one return type, and the result owns its characters,
// so it may outlive the notification's views.
template <class Table, class Variant>
std::string message_in(const Table& table, const Variant& n) {
  return text_table::visit_row(
      table, n, [](const auto& r, const auto& v) { return std::string(text_table::render(r.message, v)); });
}

template <class Table, class Variant>
NotificationLevel level_in(const Table& table, const Variant& n) {
  return text_table::visit_row(
      table, n, [](const auto& r, const auto& v) { return NotificationLevel(text_table::render(r.level, v)); });
}

}  // namespace

// These overloads are also what inner_message calls, so a new wrapping kind needs an overload for
// the variant it carries.
std::string message(const UtilsNotification& n) { return message_in(utils_rows, n); }
std::string message(const TempNotification& n) { return message_in(temp_rows, n); }
std::string message(const DistNotification& n) { return message_in(dist_rows, n); }
std::string message(const Notification& n) { return message_in(top_rows, n); }

// Each overload reads the same table as its message counterpart, so text and level of a kind are
// changed together in one row.
NotificationLevel level(const UtilsNotification& n) { return level_in(utils_rows, n); }
NotificationLevel level(const TempNotification& n) { return level_in(temp_rows, n); }
NotificationLevel level(const DistNotification& n) { return level_in(dist_rows, n); }
NotificationLevel level(const Notification& n) { return level_in(top_rows, n); }

const UtilsNotifyHandler& ignore_utils_notifications() {
  // Static because a reference to it is returned. It holds a lambda that does nothing rather than
  // being left empty, since calling an empty std::function throws.
  static const UtilsNotifyHandler handler = [](const UtilsNotification&) {};
  return handler;
}

// Only a reference to the handler is captured. A lambda passed straight in would become a
// temporary std::function that is gone after the calling expression, so pass a named handler that
// outlives the adapter.
DistNotifyHandler lift_dist_notification(const NotifyHandler& handler) {
  // The wrapper is a temporary that refers to n; both last until the handler returns, which is
  // enough because the call is synchronous.
  return [&handler](const DistNotification& n) { handler(notification::Dist{n}); };
}

// Goes directly to the top-level Utils kind, without a Dist layer between. The lifetime rule of
// lift_dist_notification applies here too.
UtilsNotifyHandler lift_utils_notification_ref(const NotifyHandler& handler) {
  return [&handler](const UtilsNotification& n) { handler(notification::Utils{n}); };
}

TempNotifyHandler lift_temp_notification(SharedNotifyHandler handler) {
  // Moving the pointer into the closure keeps the handler alive as long as this adapter or any
  // copy of it. The pointer must not be null, as it is dereferenced at every notification without
  // a test.
  return [handler = std::move(handler)](const TempNotification& n) { (*handler)(notification::Temp{n}); };
}

}  // namespace vizadi
