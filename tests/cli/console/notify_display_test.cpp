/*
 * Sends scripted notifications through a real handler and checks where each one ends up: as a line
 * on standard error, or on the progress line's terminal. The show helper builds the handler around
 * a fake terminal and a stepping clock, captures descriptor 2 while a callback sends, and returns
 * both texts. One test covers the level prefixes and the verbose filter; the other covers the
 * route a download event takes to the handler, which decides whether it is drawn or printed.
 */
#include "src/cli/console/notify_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/fake_terminal.h"
#include "tests/support/capture.h"

namespace vizadi::cli {
namespace {

namespace un = utils_notification;
namespace tn = temp_notification;
namespace dn = dist_notification;
namespace nn = notification;

// Sends every notification through a handler and gives standard error and
// what reached the progress line's terminal.
struct Shown {
  std::string err;
  // Kept apart from err so that a test can show a download reached one of the two and not the
  // other.
  std::string progress;
};

// The log comes first because the handler's terminal writes into it until the handler is
// destroyed.
template <class Send>
Shown show(bool verbose, Send send) {
  testing::FakeTerminalLog log;
  // Each reading of the clock is a second later than the one before.
  auto handler = make_notification_handler(
      verbose, DownloadMeter(
                   testing::fake_terminal(log), [t = 0.0]() mutable { return t++; }, testing::always_console));
  // Capturing starts once the handler exists, so err holds just what sending produced.
  test_support::CaptureFd err(2);
  send(*handler);
  return {err.finish(), log.text};
}

// Covers info, verbose, warning and error. File deletion is sent twice because its level depends
// on the result: a failure is a warning, a success is verbose only.
void mixed_levels(const NotifyHandler& notify) {
  const Error failure(kind::Msg{"a step failed"});
  const std::filesystem::path file = "/h/tmp/x_file";
  notify(nn::DefaultToolchainSet{"stable-i686-pc-windows-msvc"});
  notify(nn::ReadMetadataVersion{"12"});
  notify(nn::UpgradeRemovesToolchains{});
  notify(nn::NonFatalError{failure});
  const TempNotification kept =
      tn::FileDeletion{file, std::unexpected(std::make_error_code(std::errc::device_or_resource_busy))};
  notify(nn::Temp{kept});
  const TempNotification deleted = tn::FileDeletion{file, {}};
  notify(nn::Temp{deleted});
}

TEST(NotificationDisplay, LevelsAndTheVerboseFilter) {
  const std::string always =
      "info: default toolchain set to 'stable-i686-pc-windows-msvc'\n"
      "warning: this upgrade will remove all existing toolchains. you will need to reinstall them\n"
      "error: a step failed\n"
      "warning: could not delete temp file: /h/tmp/x_file\n";
  // Without verbose, the metadata and "deleted temp file" lines drop out and the others keep their
  // order.
  EXPECT_EQ(show(false, mixed_levels).err, always);
  EXPECT_EQ(show(true, mixed_levels).err,
            "info: default toolchain set to 'stable-i686-pc-windows-msvc'\n"
            "verbose: read metadata version: '12'\n"
            "warning: this upgrade will remove all existing toolchains. you will need to reinstall them\n"
            "error: a step failed\n"
            "warning: could not delete temp file: /h/tmp/x_file\n"
            "verbose: deleted temp file: /h/tmp/x_file\n");
}

// Chunks a second apart, as the distribution code sends them and as a
// utility sends them directly.
void downloads(const NotifyHandler& notify, bool through_dist) {
  // Two chunks of 10 bytes add up to the announced length of 20.
  const std::vector<std::byte> chunk(10);
  const UtilsNotification events[] = {un::DownloadContentLengthReceived{20}, un::DownloadDataReceived{chunk},
                                      un::DownloadDataReceived{chunk}, un::DownloadFinished{}};
  for (const auto& u : events) {
    if (through_dist) {
      // The same event, wrapped once more as a distribution notification; this wrapping is the
      // only difference between the two routes.
      const DistNotification d = dn::Utils{u};
      notify(nn::Dist{d});
    } else {
      notify(nn::Utils{u});
    }
  }
}

TEST(NotificationDisplay, OnlyTheDistributionCodesDownloadsDrawProgress) {
  for (bool verbose : {false, true}) {
    auto dist = show(verbose, [](const NotifyHandler& n) { downloads(n, true); });
    EXPECT_EQ(dist.err, "") << "consumed, never printed";
    // The first line drawn already says 20 B, so the first chunk alone draws nothing. It has no
    // speed yet, hence the unknown ETA; the last drawing has one and ends the line.
    EXPECT_TRUE(dist.progress.starts_with("\r 20 B /  20 B (100 %)   0 B/s ETA: Unknown\r")) << dist.progress;
    EXPECT_TRUE(dist.progress.ends_with("\r 20 B /  20 B (100 %)  20 B/s ETA:   0 s\n")) << dist.progress;

    auto direct = show(verbose, [](const NotifyHandler& n) { downloads(n, false); });
    // Sent directly, the same events never touch the meter, and they are printed only when
    // verbose.
    EXPECT_EQ(direct.progress, "");
    EXPECT_EQ(direct.err, verbose ? "verbose: download size is: '20'\n"
                                    "verbose: received some data of size 10\n"
                                    "verbose: received some data of size 10\n"
                                    "verbose: download finished\n"
                                  : "");
  }
}

}  // namespace
}  // namespace vizadi::cli
