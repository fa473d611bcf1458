#pragma once
// The download progress line on standard output, drawn in place while a
// download runs and redrawn at most once per measuring window of a second;
// there is no timer, so the line changes only when data arrives.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/cli/console/term.h"
#include "src/notifications.h"

namespace vizadi::cli {

enum class FormatMode { Size, Duration };

// A byte count ("  5 B", "  1.0 KiB", "  1.0 MiB") or a number of seconds
// ("100 s", "  1 min 41 s", ... "Unknown" for an estimate that is not a
// finite count of 0 to 2^32 - 1 seconds).
std::string format_duration_and_size(double value, FormatMode mode);

class DownloadMeter {
 public:
  // Seconds of a monotonic high-resolution clock.
  using Clock = std::function<double()>;

  // Standard output's terminal object, the steady clock and the console
  // test of standard output.
  DownloadMeter();
  // For tests: a given terminal object (or none), clock and console test.
  DownloadMeter(std::unique_ptr<Terminal> terminal, Clock clock,
                ConsoleTerminal::ConsoleTest is_console = platform::is_console);

  // Consumes the content length, data and finish notifications of a
  // download, and only when they come as Dist(Utils(...)): the distribution
  // code's downloads. True when consumed.
  bool handle(const Notification& n);

  // Redraws the line (only while a terminal object exists).
  void show_download_progress();

 private:
  void data_received(std::size_t length);
  void download_finished();

  std::unique_ptr<Terminal> terminal_;
  Clock clock_;
  ConsoleTerminal::ConsoleTest is_console_;

  std::optional<std::uint64_t> expected_bytes_;
  std::optional<double> window_start_;
  std::size_t received_bytes_ = 0;
  std::size_t window_bytes_ = 0;
  std::deque<std::size_t> recent_windows_;  // newest first, at most 5
  std::optional<std::size_t> shown_line_chars_;
};

}  // namespace vizadi::cli
