/*
 * Wraps a notification handler in a lambda that holds only a reference to it, so the borrowed
 * handler runs synchronously inside each call.
 */
#include "src/dist/download_cfg.h"

namespace vizadi::dist {

UtilsNotifyHandler lift_utils_to_dist_notification(const DownloadCfg& cfg) {
  // The lambda refers to the handler itself, not to cfg, so it stays usable after cfg is gone.
  return lift_utils_to_dist_notification_ref(cfg.notify_handler);
}

UtilsNotifyHandler lift_utils_to_download_cfg_notification(const DownloadCfg& cfg) {
  return lift_utils_to_dist_notification_ref(cfg.notify_handler);
}

UtilsNotifyHandler lift_utils_to_dist_notification_ref(const DistNotifyHandler& handler) {
  return [&handler](const UtilsNotification& n) { handler(dist_notification::Utils{n}); };
}

UtilsNotifyHandler forward_utils_notification(const UtilsNotifyHandler& handler) {
  return [&handler](const UtilsNotification& n) { handler(n); };
}

DistNotifyHandler forward_dist_notification(const DistNotifyHandler& handler) {
  return [&handler](const DistNotification& n) { handler(n); };
}

}  // namespace vizadi::dist
