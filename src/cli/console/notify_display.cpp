#include "src/cli/console/notify_display.h"

#include <memory>
#include <utility>

#include "src/cli/console/term.h"
#include "src/errors.h"

namespace vizadi::cli {
namespace {

// Holds the tracker for one step; a second hold at once is a broken invariant.
class TrackerBorrow {
 public:
  explicit TrackerBorrow(bool& busy) : busy_(busy) {
    if (busy_) panic("the download tracker is already in use");
    busy_ = true;
  }
  ~TrackerBorrow() { busy_ = false; }
  TrackerBorrow(const TrackerBorrow&) = delete;
  TrackerBorrow& operator=(const TrackerBorrow&) = delete;

 private:
  bool& busy_;
};

}  // namespace

void handle_notification(NotificationDisplay& display, const Notification& n) {
  {
    TrackerBorrow borrow(display.tracker_busy);
    if (display.tracker.handle(n)) return;
  }
  switch (level(n)) {
    case NotificationLevel::Verbose:
      if (display.verbose) print_verbose(message(n));
      break;
    case NotificationLevel::Info: print_info(message(n)); break;
    case NotificationLevel::Warn: print_warning(message(n)); break;
    case NotificationLevel::Error: print_error(message(n)); break;
  }
}

SharedNotifyHandler make_notification_handler(bool verbose) { return make_notification_handler(verbose, {}); }

SharedNotifyHandler make_notification_handler(bool verbose, DownloadMeter tracker) {
  auto display = std::make_shared<NotificationDisplay>(verbose, std::move(tracker));
  return std::make_shared<const NotifyHandler>([display](const Notification& n) { handle_notification(*display, n); });
}

}  // namespace vizadi::cli
