#pragma once
// The handler that shows notifications: downloads of the distribution code
// as the progress line, every other notification as one diagnostic line at
// its level on standard error, verbose ones only with the verbose flag.
#include "src/cli/console/download_meter.h"
#include "src/notifications.h"

namespace vizadi::cli {

// The handler's state, kept for the life of the configuration root.
struct NotificationDisplay {
  bool verbose;
  DownloadMeter tracker;
  bool tracker_busy = false;  // guards against a re-entrant call
};

// Gives the notification to the tracker; what it does not consume is
// printed at its level. Never fails.
void handle_notification(NotificationDisplay& display, const Notification& n);

// The shared handler config_from_env gives the configuration root.
SharedNotifyHandler make_notification_handler(bool verbose);
// With a given tracker, for tests.
SharedNotifyHandler make_notification_handler(bool verbose, DownloadMeter tracker);

}  // namespace vizadi::cli
