#include "src/notifications.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace vizadi {
namespace {

using std::filesystem::path;
constexpr auto Verbose = NotificationLevel::Verbose;
constexpr auto Info = NotificationLevel::Info;
constexpr auto Warn = NotificationLevel::Warn;

namespace un = utils_notification;
namespace tn = temp_notification;
namespace dn = dist_notification;
namespace nn = notification;

template <class N>
struct Case {
  N notification;
  std::string message;
  NotificationLevel level;
};

template <class N>
void check(const std::vector<Case<N>>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].message);
    EXPECT_EQ(cases[i].notification.index(), i) << "cases follow the tag order";
    EXPECT_EQ(message(cases[i].notification), cases[i].message);
    EXPECT_EQ(level(cases[i].notification), cases[i].level);
  }
}

// Notifications refer to their paths, so every path here is a named object.
const path dir = "/h/.vizadi/toolchains";
const path x = "/x";
const path temp_file = "/t/f";
const path temp_dir = "/t/d";
const path src = "/src/tree";
const path dest = "/dest/link";
const tn::Outcome deleted{};
const tn::Outcome not_deleted = std::unexpected(std::make_error_code(std::errc::permission_denied));

TEST(Notifications, Utils) {
  const auto url = download::Url::parse("https://user:secret@example.com/dist/a.tar.gz").value();
  const std::array<std::byte, 8192> chunk{};
  check<UtilsNotification>({
      {un::CreatingDirectory{"toolchains", dir}, "creating toolchains directory: '/h/.vizadi/toolchains'", Verbose},
      {un::LinkingDirectory{src, dest}, "linking directory from: '/dest/link'", Verbose},
      {un::CopyingDirectory{src, dest}, "coping directory from: '/src/tree'", Verbose},
      {un::RemovingDirectory{"toolchains", dir}, "removing toolchains directory: '/h/.vizadi/toolchains'", Verbose},
      // The URL's credentials stay out of the log.
      {un::DownloadingFile{url, dest}, "downloading file from: 'https://example.com/dist/a.tar.gz'", Verbose},
      {un::DownloadContentLengthReceived{123456789012}, "download size is: '123456789012'", Verbose},
      {un::DownloadDataReceived{chunk}, "received some data of size 8192", Verbose},
      {un::DownloadFinished{}, "download finished", Verbose},
      {un::NoCanonicalPath{dir}, "could not canonicalize path: '/h/.vizadi/toolchains'", Warn},
      {un::ResumingPartialDownload{}, "resuming partial download", Verbose},
      {un::UsingCurl{}, "downloading with curl", Verbose},
      {un::UsingHttpClient{}, "downloading with cpp-httplib", Verbose},
  });
}

TEST(Notifications, Temp) {
  const path t = "/h/.vizadi/tmp/abc";
  check<TempNotification>({
      {tn::CreatingRoot{t}, "creating temp root: /h/.vizadi/tmp/abc", Verbose},
      {tn::CreatingFile{t}, "creating temp file: /h/.vizadi/tmp/abc", Verbose},
      {tn::CreatingDirectory{t}, "creating temp directory: /h/.vizadi/tmp/abc", Verbose},
      {tn::FileDeletion{t, deleted}, "deleted temp file: /h/.vizadi/tmp/abc", Verbose},
      {tn::DirectoryDeletion{t, deleted}, "deleted temp directory: /h/.vizadi/tmp/abc", Verbose},
  });
  EXPECT_EQ(message(TempNotification(tn::FileDeletion{t, not_deleted})),
            "could not delete temp file: /h/.vizadi/tmp/abc");
  EXPECT_EQ(level(TempNotification(tn::FileDeletion{t, not_deleted})), Warn);
  EXPECT_EQ(message(TempNotification(tn::DirectoryDeletion{t, not_deleted})),
            "could not delete temp directory: /h/.vizadi/tmp/abc");
  EXPECT_EQ(level(TempNotification(tn::DirectoryDeletion{t, not_deleted})), Warn);
}

TEST(Notifications, Dist) {
  const UtilsNotification utils = un::DownloadFinished{};
  const TempNotification temp = tn::CreatingFile{temp_file};
  const Error error = Error::with_cause(kind::ToolchainNotInstalled{"stable"}, Error(kind::NoExeName{}));
  const path hash = "/h/.vizadi/update-hashes/stable";
  const path toolchain = "/h/t";
  const std::string_view host = "x86_64-pc-windows-msvc";
  check<DistNotification>({
      {dn::Utils{utils}, "download finished", Verbose},
      {dn::Temp{temp}, "creating temp file: /t/f", Verbose},
      {dn::Extracting{}, "extracting...", Info},
      {dn::ComponentUpToDate{"velkc"}, "component velkc is up to date", Info},
      {dn::UpdateHashUnreadable{hash},
       "can't read update hash file: '/h/.vizadi/update-hashes/stable', can't skip update...", Warn},
      {dn::NoUpdateHash{hash}, "no update hash at: '/h/.vizadi/update-hashes/stable'", Verbose},
      {dn::ChecksumPassed{"https://example.com/a.tar.gz"}, "checksum passed", Verbose},
      {dn::SignatureValid{}, "signature valid", Info},
      {dn::ReusingDownloadedFile{}, "reusing previously downloaded file", Verbose},
      {dn::CachedDownloadChecksumFailed{}, "bad checksum for cached download", Warn},
      {dn::RollingBack{}, "rolling back changes", Info},
      {dn::RecoveringInterruptedChanges{toolchain, false}, "the last change to '/h/t' was interrupted; rolling it back",
       Warn},
      {dn::RollbackUnfinished{toolchain}, "could not finish rolling back '/h/t'; the next run will finish it", Warn},
      {dn::ExtensionNotInstalled{"velk-src"}, "extension 'velk-src' was not installed", Warn},
      // The error's own message; its causes are not shown.
      {dn::NonFatalError{error}, "toolchain 'stable' is not installed", NotificationLevel::Error},
      {dn::UninstallComponentNotFound{"velk-src"}, "during uninstall component velk-src was not found", Warn},
      {dn::DownloadingComponent{"velk-std", host, std::nullopt}, "downloading component 'velk-std'", Info},
      {dn::InstallingComponent{"velk-std", host, "i686-pc-windows-msvc"},
       "installing component 'velk-std' for 'i686-pc-windows-msvc'", Info},
      {dn::RemovingComponent{"velk-std", host, host}, "removing component 'velk-std'", Info},
      {dn::RemovingPreviousComponent{"velk-std", host, "i686-pc-windows-msvc"},
       "removing previous version of component 'velk-std' for 'i686-pc-windows-msvc'", Info},
      {dn::SyncingChannelUpdates{"stable"}, "syncing channel updates for 'stable'", Info},
      {dn::LatestUpdate{"2024-05-01", "1.80.0"}, "latest update on 2024-05-01, velk version 1.80.0", Info},
      {dn::TryingLegacyManifest{}, "manifest not found. trying legacy manifest", Verbose},
      {dn::UpdateNotYetAvailable{}, "update not yet available, sorry! try again later", Info},
      {dn::ComponentNotAvailable{"velk-std", "i686-pc-windows-msvc"},
       "component 'velk-std' is not available anymore on target 'i686-pc-windows-msvc'", Warn},
  });
}

TEST(Notifications, DistTextsWithOptionalParts) {
  const std::string_view host = "x86_64-pc-windows-msvc";
  const path toolchain = "/h/t";
  struct Case {
    DistNotification notification;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dn::RecoveringInterruptedChanges{toolchain, true},
       "the last change to '/h/t' was interrupted after its commit; finishing it"},
      {dn::DownloadingComponent{"velk-std", host, "i686-pc-windows-msvc"},
       "downloading component 'velk-std' for 'i686-pc-windows-msvc'"},
      {dn::DownloadingComponent{"velk-std", host, host}, "downloading component 'velk-std'"},
      {dn::InstallingComponent{"velk-std", host, std::nullopt}, "installing component 'velk-std'"},
      {dn::RemovingComponent{"velk-std", host, "i686-pc-windows-msvc"},
       "removing component 'velk-std' for 'i686-pc-windows-msvc'"},
      {dn::RemovingPreviousComponent{"velk-std", host, std::nullopt},
       "removing previous version of component 'velk-std'"},
      {dn::LatestUpdate{"2024-05-01", std::nullopt}, "latest update on 2024-05-01, no velk version"},
      {dn::ComponentNotAvailable{"velk-std", std::nullopt}, "component 'velk-std' is not available anymore"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.notification), c.message);
}

TEST(Notifications, TopLevel) {
  const DistNotification dist = dn::RollingBack{};
  const UtilsNotification utils = un::NoCanonicalPath{x};
  const TempNotification temp = tn::DirectoryDeletion{temp_dir, not_deleted};
  const Error error(kind::GettingCwd{});
  const path override_dir = "/work/p";
  const path missing = "/p/bin/velkc.exe";
  check<Notification>({
      {nn::Dist{dist}, "rolling back changes", Info},
      {nn::Utils{utils}, "could not canonicalize path: '/x'", Warn},
      {nn::Temp{temp}, "could not delete temp directory: /t/d", Warn},
      {nn::DefaultToolchainSet{"stable"}, "default toolchain set to 'stable'", Info},
      {nn::OverrideToolchainSet{override_dir, "nightly"}, "override toolchain for '/work/p' set to 'nightly'", Info},
      {nn::LookingForToolchain{"stable"}, "looking for installed toolchain 'stable'", Verbose},
      {nn::ToolchainDirectory{dir, "stable"}, "toolchain directory: '/h/.vizadi/toolchains'", Verbose},
      {nn::UpdatingToolchain{"stable"}, "updating existing install for 'stable'", Verbose},
      {nn::InstallingToolchain{"stable"}, "installing toolchain 'stable'", Verbose},
      {nn::ToolchainInstalled{"stable"}, "toolchain 'stable' installed", Verbose},
      {nn::UsingExistingToolchain{"stable"}, "using existing install for 'stable'", Info},
      {nn::UninstallingToolchain{"stable"}, "uninstalling toolchain 'stable'", Info},
      {nn::ToolchainUninstalled{"stable"}, "toolchain 'stable' uninstalled", Info},
      {nn::ToolchainNotInstalled{"stable"}, "no toolchain installed for 'stable'", Info},
      {nn::ToolchainUpToDate{}, "toolchain is already up to date", Verbose},
      {nn::UpgradingMetadata{"2", "12"}, "upgrading metadata version from '2' to '12'", Info},
      {nn::MetadataUpToDate{"12"}, "nothing to upgrade: metadata version is already '12'", Info},
      {nn::WritingMetadataVersion{"12"}, "writing metadata version: '12'", Verbose},
      {nn::ReadMetadataVersion{"12"}, "read metadata version: '12'", Verbose},
      {nn::ForeignOverrideFile{missing}, "ignoring '/p/bin/velkc.exe': it belongs to another user", Warn},
      {nn::NonFatalError{error}, "couldn't get current working directory", NotificationLevel::Error},
      {nn::UpgradeRemovesToolchains{},
       "this upgrade will remove all existing toolchains. you will need to reinstall them", Warn},
      {nn::MissingFileToUninstall{missing}, "expected file does not exist to uninstall: /p/bin/velkc.exe", Warn},
  });
}

TEST(Notifications, WrappedTakesTheInnermostLevel) {
  struct Case {
    UtilsNotification utils;
    NotificationLevel level;
  };
  const std::vector<Case> utils_cases = {
      {un::NoCanonicalPath{x}, Warn},
      {un::ResumingPartialDownload{}, Verbose},
  };
  for (const auto& c : utils_cases) {
    const DistNotification dist = dn::Utils{c.utils};
    EXPECT_EQ(level(dist), c.level);
    EXPECT_EQ(level(Notification(nn::Dist{dist})), c.level);
    EXPECT_EQ(level(Notification(nn::Utils{c.utils})), c.level);
    EXPECT_EQ(message(Notification(nn::Dist{dist})), message(c.utils));
  }
  const TempNotification failed = tn::FileDeletion{temp_file, not_deleted};
  const DistNotification dist = dn::Temp{failed};
  EXPECT_EQ(level(Notification(nn::Dist{dist})), Warn);
  EXPECT_EQ(message(Notification(nn::Dist{dist})), "could not delete temp file: /t/f");
}

TEST(Notifications, AdaptersWrapAndForwardAtOnceWithoutCopying) {
  std::vector<const void*> seen;  // the innermost notification each call reached
  std::vector<std::string> texts;
  const NotifyHandler top = [&](const Notification& n) {
    texts.push_back(message(n));
    if (const auto* u = std::get_if<nn::Utils>(&n)) {
      seen.push_back(&u->notification);
    } else if (const auto* d = std::get_if<nn::Dist>(&n)) {
      const auto* inner = std::get_if<dn::Utils>(&d->notification);
      seen.push_back(inner ? static_cast<const void*>(&inner->notification) : &d->notification);
    }
  };

  const UtilsNotifyHandler utils_handler = lift_utils_notification_ref(top);
  const DistNotifyHandler dist_handler = lift_dist_notification(top);

  const std::array<std::byte, 16> chunk{};
  const UtilsNotification data = un::DownloadDataReceived{chunk};
  utils_handler(data);
  ASSERT_EQ(seen.size(), 1u) << "forwarded before the call returns";
  EXPECT_EQ(seen[0], &data);
  EXPECT_EQ(std::get<un::DownloadDataReceived>(*static_cast<const UtilsNotification*>(seen[0])).data.data(),
            chunk.data());

  // Stacked: utilities into distribution into the top level.
  const DistNotifyHandler& dist_ref = dist_handler;
  const UtilsNotifyHandler utils_into_dist = [&](const UtilsNotification& n) { dist_ref(dn::Utils{n}); };
  const UtilsNotification finished = un::DownloadFinished{};
  utils_into_dist(finished);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], &finished);

  const DistNotification rolling = dn::RollingBack{};
  dist_handler(rolling);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], &rolling);

  EXPECT_EQ(texts,
            (std::vector<std::string>{"received some data of size 16", "download finished", "rolling back changes"}));
}

}  // namespace
}  // namespace vizadi
