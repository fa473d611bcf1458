#pragma once
// Notifications: what library code tells the user (progress, decisions,
// warnings, errors that did not stop an operation), sent synchronously to a
// handler passed down by the caller. One variant per layer; a wrapping
// variant carries the lower notification by reference.
//
// Texts, paths, errors and data in a notification are views of the sender's
// values, valid only during the handler call; a handler that keeps anything
// copies it. Only MissingFileToUninstall owns its path. Make a notification
// in the call that sends it: one kept in a variable must not refer to
// temporaries.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "download/url.h"
#include "src/errors.h"

namespace vizadi {

enum class NotificationLevel { Verbose, Info, Warn, Error };

// File and download utilities.
namespace utils_notification {
struct CreatingDirectory {
  std::string_view name;  // the directory's role label
  const std::filesystem::path& path;
};
struct LinkingDirectory {
  const std::filesystem::path& src;
  const std::filesystem::path& dest;
};
struct CopyingDirectory {
  const std::filesystem::path& src;
  const std::filesystem::path& dest;
};
struct RemovingDirectory {
  std::string_view name;
  const std::filesystem::path& path;
};
struct DownloadingFile {
  const download::Url& url;
  const std::filesystem::path& path;
};
struct DownloadContentLengthReceived {
  std::uint64_t length;
};
struct DownloadDataReceived {
  std::span<const std::byte> data;
};
struct DownloadFinished {};
struct NoCanonicalPath {
  const std::filesystem::path& path;
};
struct ResumingPartialDownload {};
struct UsingCurl {};
struct UsingHttpClient {};
}  // namespace utils_notification

using UtilsNotification =
    std::variant<utils_notification::CreatingDirectory, utils_notification::LinkingDirectory,
                 utils_notification::CopyingDirectory, utils_notification::RemovingDirectory,
                 utils_notification::DownloadingFile, utils_notification::DownloadContentLengthReceived,
                 utils_notification::DownloadDataReceived, utils_notification::DownloadFinished,
                 utils_notification::NoCanonicalPath, utils_notification::ResumingPartialDownload,
                 utils_notification::UsingCurl, utils_notification::UsingHttpClient>;

// Temporary files.
namespace temp_notification {
// Success, or the I/O error of the failed deletion.
using Outcome = std::expected<void, std::error_code>;
struct CreatingRoot {
  const std::filesystem::path& path;
};
struct CreatingFile {
  const std::filesystem::path& path;
};
struct CreatingDirectory {
  const std::filesystem::path& path;
};
struct FileDeletion {
  const std::filesystem::path& path;
  Outcome outcome;
};
struct DirectoryDeletion {
  const std::filesystem::path& path;
  Outcome outcome;
};
}  // namespace temp_notification

using TempNotification =
    std::variant<temp_notification::CreatingRoot, temp_notification::CreatingFile, temp_notification::CreatingDirectory,
                 temp_notification::FileDeletion, temp_notification::DirectoryDeletion>;

// Distribution code.
namespace dist_notification {
struct Utils {
  const UtilsNotification& notification;
};
struct Temp {
  const TempNotification& notification;
};
struct Extracting {};
struct ComponentUpToDate {
  std::string_view component;
};
struct UpdateHashUnreadable {
  const std::filesystem::path& path;
};
struct NoUpdateHash {
  const std::filesystem::path& path;
};
struct ChecksumPassed {
  std::string_view url;  // of the verified file; not shown
};
struct SignatureValid {};
struct ReusingDownloadedFile {};
struct CachedDownloadChecksumFailed {};
struct RollingBack {};
// A transaction that a killed process left in the prefix is finished: rolled
// back, or only cleaned up when its commit had been recorded.
struct RecoveringInterruptedChanges {
  const std::filesystem::path& prefix;
  bool committed;
};
// A rollback stopped at an undo that failed; its journal and backups stay.
struct RollbackUnfinished {
  const std::filesystem::path& prefix;
};
struct ExtensionNotInstalled {
  std::string_view component;
};
struct NonFatalError {
  const Error& error;
};
struct UninstallComponentNotFound {
  std::string_view component;
};
// The target is shown only when present and different from the host.
struct DownloadingComponent {
  std::string_view component;
  std::string_view host;
  std::optional<std::string_view> target;
};
struct InstallingComponent {
  std::string_view component;
  std::string_view host;
  std::optional<std::string_view> target;
};
struct RemovingComponent {
  std::string_view component;
  std::string_view host;
  std::optional<std::string_view> target;
};
struct RemovingPreviousComponent {
  std::string_view component;
  std::string_view host;
  std::optional<std::string_view> target;
};
struct SyncingChannelUpdates {
  std::string_view toolchain;
};
struct LatestUpdate {
  std::string_view date;
  std::optional<std::string_view> version;
};
struct TryingLegacyManifest {};
struct UpdateNotYetAvailable {};
struct ComponentNotAvailable {
  std::string_view component;
  std::optional<std::string_view> target;
};
}  // namespace dist_notification

using DistNotification =
    std::variant<dist_notification::Utils, dist_notification::Temp, dist_notification::Extracting,
                 dist_notification::ComponentUpToDate, dist_notification::UpdateHashUnreadable,
                 dist_notification::NoUpdateHash, dist_notification::ChecksumPassed, dist_notification::SignatureValid,
                 dist_notification::ReusingDownloadedFile, dist_notification::CachedDownloadChecksumFailed,
                 dist_notification::RollingBack, dist_notification::RecoveringInterruptedChanges,
                 dist_notification::RollbackUnfinished, dist_notification::ExtensionNotInstalled,
                 dist_notification::NonFatalError, dist_notification::UninstallComponentNotFound,
                 dist_notification::DownloadingComponent, dist_notification::InstallingComponent,
                 dist_notification::RemovingComponent, dist_notification::RemovingPreviousComponent,
                 dist_notification::SyncingChannelUpdates, dist_notification::LatestUpdate,
                 dist_notification::TryingLegacyManifest, dist_notification::UpdateNotYetAvailable,
                 dist_notification::ComponentNotAvailable>;

// The top level: any of the above, and toolchain and metadata events.
namespace notification {
struct Dist {
  const DistNotification& notification;
};
struct Utils {
  const UtilsNotification& notification;
};
struct Temp {
  const TempNotification& notification;
};
struct DefaultToolchainSet {
  std::string_view toolchain;
};
struct OverrideToolchainSet {
  const std::filesystem::path& directory;
  std::string_view toolchain;
};
struct LookingForToolchain {
  std::string_view toolchain;
};
struct ToolchainDirectory {
  const std::filesystem::path& path;
  std::string_view toolchain;  // not shown
};
struct UpdatingToolchain {
  std::string_view toolchain;
};
struct InstallingToolchain {
  std::string_view toolchain;
};
struct ToolchainInstalled {
  std::string_view toolchain;
};
struct UsingExistingToolchain {
  std::string_view toolchain;
};
struct UninstallingToolchain {
  std::string_view toolchain;
};
struct ToolchainUninstalled {
  std::string_view toolchain;
};
struct ToolchainNotInstalled {
  std::string_view toolchain;
};
struct ToolchainUpToDate {};
struct UpgradingMetadata {
  std::string_view from;
  std::string_view to;
};
struct MetadataUpToDate {
  std::string_view version;
};
struct WritingMetadataVersion {
  std::string_view version;
};
struct ReadMetadataVersion {
  std::string_view version;
};
// An override file, or a link it resolves through, that another user owns.
struct ForeignOverrideFile {
  const std::filesystem::path& path;
};
struct NonFatalError {
  const Error& error;
};
struct UpgradeRemovesToolchains {};
struct MissingFileToUninstall {
  std::filesystem::path path;  // owned
};
}  // namespace notification

using Notification =
    std::variant<notification::Dist, notification::Utils, notification::Temp, notification::DefaultToolchainSet,
                 notification::OverrideToolchainSet, notification::LookingForToolchain,
                 notification::ToolchainDirectory, notification::UpdatingToolchain, notification::InstallingToolchain,
                 notification::ToolchainInstalled, notification::UsingExistingToolchain,
                 notification::UninstallingToolchain, notification::ToolchainUninstalled,
                 notification::ToolchainNotInstalled, notification::ToolchainUpToDate, notification::UpgradingMetadata,
                 notification::MetadataUpToDate, notification::WritingMetadataVersion,
                 notification::ReadMetadataVersion, notification::ForeignOverrideFile, notification::NonFatalError,
                 notification::UpgradeRemovesToolchains, notification::MissingFileToUninstall>;

// The text of a notification; a wrapping variant gives the carried one's.
std::string message(const UtilsNotification& n);
std::string message(const TempNotification& n);
std::string message(const DistNotification& n);
std::string message(const Notification& n);

// The level of a notification: always that of the innermost one.
NotificationLevel level(const UtilsNotification& n);
NotificationLevel level(const TempNotification& n);
NotificationLevel level(const DistNotification& n);
NotificationLevel level(const Notification& n);

// Handlers, one per level. Lower layers borrow one (const&) and call it
// synchronously; they never copy the notification's data.
using UtilsNotifyHandler = std::function<void(const UtilsNotification&)>;
using TempNotifyHandler = std::function<void(const TempNotification&)>;
using DistNotifyHandler = std::function<void(const DistNotification&)>;
using NotifyHandler = std::function<void(const Notification&)>;
// For work whose notifications no one is to see.
const UtilsNotifyHandler& ignore_utils_notifications();
// The top-level handler as the configuration root owns it: shared, never
// copied, alive as long as its last share.
using SharedNotifyHandler = std::shared_ptr<const NotifyHandler>;

// Adapters: each holds a reference to the top-level handler (which must
// outlive it), wraps every notification into the next variant up and hands
// it on at once.
// As Notification::Dist; for forwarding the distribution code's notifications
// to the configuration's shared handler.
DistNotifyHandler lift_dist_notification(const NotifyHandler& handler);
// As Notification::Utils; for lending a file operation a utilities handler.
UtilsNotifyHandler lift_utils_notification_ref(const NotifyHandler& handler);
// As Notification::Temp, holding a share of the handler of its own: for the
// temporary-file configuration, whose items may be released last.
TempNotifyHandler lift_temp_notification(SharedNotifyHandler handler);

}  // namespace vizadi
