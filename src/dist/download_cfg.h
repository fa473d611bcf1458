#pragma once
// What the distribution code needs for its downloads, lent by the
// configuration code for one install or update, and the adapters that lift
// lower notifications into distribution ones on their way up.
#include <filesystem>
#include <string>
#include <string_view>

#include "src/notifications.h"
#include "src/temp.h"

namespace vizadi::dist {

// The built-in distribution server; configured servers are compared with it.
inline constexpr std::string_view DEFAULT_DIST_SERVER = "https://static.velk-lang.org";

// Borrowed for the duration of one update: everything but `dist_root` must
// outlive it.
struct DownloadCfg {
  std::string dist_root;  // the server URL followed by "/dist"
  const temp::Cfg& temp_cfg;
  const std::filesystem::path& download_dir;  // the package download cache
  const DistNotifyHandler& notify_handler;
};

// Each adapter borrows what it forwards to (which must outlive it) and hands
// every notification on at once, unfiltered.

// As DistNotification::Utils, to the configuration's handler.
UtilsNotifyHandler lift_utils_to_dist_notification(const DownloadCfg& cfg);
// The same; the name the package downloads use.
UtilsNotifyHandler lift_utils_to_download_cfg_notification(const DownloadCfg& cfg);
// As DistNotification::Utils, to a distribution-level handler.
UtilsNotifyHandler lift_utils_to_dist_notification_ref(const DistNotifyHandler& handler);
// Unchanged, to the borrowed handler.
UtilsNotifyHandler forward_utils_notification(const UtilsNotifyHandler& handler);
DistNotifyHandler forward_dist_notification(const DistNotifyHandler& handler);

}  // namespace vizadi::dist
