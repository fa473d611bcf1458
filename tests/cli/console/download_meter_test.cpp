/*
 * Checks how sizes and durations are written, and which characters a download meter sends to the
 * terminal. MeterFixture wraps each download event the way the distribution code reports it,
 * passes it to the meter's handle and expects it to be consumed. Time moves only when a test sets
 * it, so every redraw and speed can be worked out by hand.
 */
#include "src/cli/console/download_meter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/cli/fake_terminal.h"

namespace vizadi::cli {
namespace {

using testing::always_console;
using testing::fake_terminal;
using testing::FakeTerminalLog;
using testing::never_console;

namespace un = utils_notification;
namespace dn = dist_notification;

TEST(FormatDurationAndSize, Sizes) {
  // The unit is chosen before rounding: 1048575 bytes are still below one MiB and print as 1024.0
  // KiB. MiB is the largest unit, however big the number.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "  0 B"},
      {5, "  5 B"},
      {1023, "1023 B"},
      {1024, "  1.0 KiB"},
      {1536, "  1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "  1.0 MiB"},
      {10485760, " 10.0 MiB"},
      {123456789012, "117737.6 MiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_duration_and_size(bytes, FormatMode::Size), text);
}

TEST(FormatDurationAndSize, Durations) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // A larger unit starts only above 100 seconds, 100 minutes and 48 hours. So 6000 prints as 100
  // min, while 6001 becomes 1 h (3600), 40 min (2400) and 1 s.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "  0 s"},
      {1.6, "  2 s"},
      {100, "100 s"},
      {100.7, "101 s"},  // whole seconds decide the form, the value is shown
      {101, "  1 min 41 s"},
      {6000, "100 min  0 s"},
      {6001, "  1 h 40 min  1 s"},
      {172800, " 48 h  0 min  0 s"},
      {172801, "  2 days  0 h  0 min  1 s"},
      {4294967295.5, "49710 days  6 h 28 min 15 s"},
      // No estimate: nothing to divide by, an overrun, or beyond a 32-bit count.
      {inf, "Unknown"},
      {-inf, "Unknown"},
      {std::nan(""), "Unknown"},
      {-1, "Unknown"},
      {-0.5, "Unknown"},
      {4294967296.0, "Unknown"},
      {1e300, "Unknown"},
  };
  for (const auto& [seconds, text] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(format_duration_and_size(seconds, FormatMode::Duration), text);
  }
}

// Drives a meter with a fake clock and terminal, as the distribution code's
// downloads reach it.
struct MeterFixture {
  // The clock lambda reads now through this, so the fixture has to stay where it was built.
  explicit MeterFixture(ConsoleTerminal::ConsoleTest console = always_console)
      : meter(
            fake_terminal(log), [this] { return now; }, console) {}

  bool send(const UtilsNotification& u) {
    const DistNotification d = dn::Utils{u};
    return meter.handle(notification::Dist{d});
  }
  void length(std::uint64_t n) { EXPECT_TRUE(send(un::DownloadContentLengthReceived{n})); }
  void data(double at, std::size_t n) {
    // The clock is set before the event is sent, because the chunk has to arrive at the new time.
    now = at;
    const std::vector<std::byte> chunk(n);
    EXPECT_TRUE(send(un::DownloadDataReceived{chunk}));
  }
  void finished() { EXPECT_TRUE(send(un::DownloadFinished{})); }

  // The log and the clock are declared before the meter because members are initialised in that
  // order and the meter is built on both.
  FakeTerminalLog log;
  double now = 0;
  DownloadMeter meter;
};

// What a redraw writes over the old line: back to the start, blanks over its full width, and back
// again.
std::string blank(const std::string& line) { return "\r" + std::string(line.size(), ' ') + "\r"; }

TEST(DownloadMeter, RedrawsOncePerWindowAndBlanksTheOldLine) {
  MeterFixture f;
  f.length(10240);
  f.data(0.0, 1024);  // opens the first window
  f.data(0.5, 1024);
  EXPECT_EQ(f.log.text, "");
  f.data(1.0, 1024);  // the window ends: drawn before its sample counts
  const std::string first = "  3.0 KiB /  10.0 KiB ( 30 %)   0 B/s ETA: Unknown";
  EXPECT_EQ(f.log.text, "\r" + first);
  f.data(1.9, 1024);
  f.data(2.0, 1024);
  // The first window brought 3 KiB, now the only sample. The remaining 5 KiB take 1.67 s at that
  // speed, shown as 2 s.
  const std::string second = "  5.0 KiB /  10.0 KiB ( 50 %)   3.0 KiB/s ETA:   2 s";
  f.data(3.5, 5120);
  // The second window brought 2 KiB, and the mean of 3 and 2 is 2.5.
  const std::string third = " 10.0 KiB /  10.0 KiB (100 %)   2.5 KiB/s ETA:   0 s";
  f.finished();
  // The finish draws once more with the last 5 KiB counted; 3.3 agrees with the mean of 3, 2 and
  // 5.
  const std::string last = " 10.0 KiB /  10.0 KiB (100 %)   3.3 KiB/s ETA:   0 s";
  EXPECT_EQ(f.log.text, "\r" + first + blank(first) + second + blank(second) + third + blank(third) + last + "\n");

  // Back to idle: the next download starts from nothing.
  f.log.text.clear();
  f.data(10.0, 7);
  // The speed is 0 again, so no samples survived the finish. Without an announced length the line
  // shows only total and speed.
  f.data(11.0, 7);
  f.finished();
  const std::string unsized = "Total:  14 B Speed:   0 B/s";
  EXPECT_EQ(f.log.text, "\r" + unsized + blank(unsized) + "Total:  14 B Speed:  14 B/s\n");
}

TEST(DownloadMeter, QuietDownloads) {
  // All within the first second: nothing drawn, the finish writes nothing.
  MeterFixture fast;
  fast.length(100);
  fast.data(0.0, 50);
  fast.data(0.9, 50);
  fast.finished();
  EXPECT_EQ(fast.log.text, "");

  // Standard output not a console: chunks are consumed and ignored.
  MeterFixture redirected(never_console);
  redirected.length(100);
  redirected.data(0.0, 50);
  // On a console this gap would cause a redraw.
  redirected.data(5.0, 50);
  redirected.finished();
  EXPECT_EQ(redirected.log.text, "");
}

TEST(DownloadMeter, EstimatesWithoutMeaningAreUnknown) {
  struct Case {
    std::uint64_t length;
    std::size_t bytes;  // in each of three chunks, a second apart
    std::string line;   // the second redraw, with one sample
  };
  const std::vector<Case> cases = {
      {0, 5, " 15 B /   0 B (inf %)  10 B/s ETA: Unknown"},                                     // announced nothing
      {20, 10, " 30 B /  20 B (150 %)  20 B/s ETA: Unknown"},                                   // more than announced
      {100, 0, "  0 B / 100 B (  0 %)   0 B/s ETA: Unknown"},                                   // nothing arrived
      {std::uint64_t(1) << 62, 1, "  3 B / 4398046511104.0 MiB (  0 %)   2 B/s ETA: Unknown"},  // beyond 2^32 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    MeterFixture f;
    f.length(c.length);
    f.data(0, c.bytes);
    // Ends the first window, whose sample holds two chunks. With 5 bytes each, the next line shows
    // 15 B in total at 10 B/s.
    f.data(1, c.bytes);
    // Drops the first redraw, which has no speed yet.
    f.log.text.clear();
    f.data(2, c.bytes);
    // Only the end is compared, since the text begins by blanking the previous line.
    EXPECT_TRUE(f.log.text.ends_with(c.line)) << f.log.text;
  }
}

TEST(DownloadMeter, ConsumesOnlyTheDistributionCodesDownloads) {
  MeterFixture f;
  const std::vector<std::byte> chunk(10);
  const UtilsNotification data = un::DownloadDataReceived{chunk};
  const UtilsNotification finished = un::DownloadFinished{};
  // The same events are refused when they do not come wrapped as a distribution notification.
  EXPECT_FALSE(f.meter.handle(notification::Utils{data}));
  EXPECT_FALSE(f.meter.handle(notification::Utils{finished}));
  EXPECT_FALSE(f.send(un::DownloadingFile{download::Url::parse("http://127.0.0.1/f").value(), "/t/f"}));
  const DistNotification other = dn::Extracting{};
  EXPECT_FALSE(f.meter.handle(notification::Dist{other}));
  EXPECT_EQ(f.log.text, "");
}

}  // namespace
}  // namespace vizadi::cli
