#include "src/cli/console/download_meter.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <numeric>
#include <string_view>
#include <variant>

#include "src/utils/unicode.h"

namespace vizadi::cli {
namespace {

namespace un = utils_notification;

constexpr std::size_t SAMPLE_WINDOWS = 5;

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string format_duration(double d) {
  // Not a count of seconds that fits 32 bits (an empty or overrun download,
  // no speed measured yet): no estimate, and no conversion, which would be
  // undefined.
  if (!std::isfinite(d) || d < 0 || d >= 4294967296.0) return "Unknown";
  auto s = static_cast<std::uint32_t>(d);
  if (s > 172800)
    return fmt::format("{:3} days {:2} h {:2} min {:2} s", s / 86400, s % 86400 / 3600, s % 3600 / 60, s % 60);
  if (s > 6000) return fmt::format("{:3} h {:2} min {:2} s", s / 3600, s % 3600 / 60, s % 60);
  if (s > 100) return fmt::format("{:3} min {:2} s", s / 60, s % 60);
  return fmt::format("{:3.0f} s", d);
}

std::string format_size(double b) {
  if (b >= 1048576) return fmt::format("{:5.1f} MiB", b / 1048576);
  if (b >= 1024) return fmt::format("{:5.1f} KiB", b / 1024);
  return fmt::format("{:3.0f} B", b);
}

}  // namespace

std::string format_duration_and_size(double value, FormatMode mode) {
  return mode == FormatMode::Duration ? format_duration(value) : format_size(value);
}

DownloadMeter::DownloadMeter() : DownloadMeter(open_terminal(Stream::Stdout), steady_seconds) {}

DownloadMeter::DownloadMeter(std::unique_ptr<Terminal> terminal, Clock clock, ConsoleTerminal::ConsoleTest is_console)
    : terminal_(std::move(terminal)), clock_(std::move(clock)), is_console_(is_console) {}

bool DownloadMeter::handle(const Notification& n) {
  const auto* dist = std::get_if<notification::Dist>(&n);
  if (dist == nullptr) return false;
  const auto* utils = std::get_if<dist_notification::Utils>(&dist->notification);
  if (utils == nullptr) return false;
  const UtilsNotification& u = utils->notification;
  if (const auto* length = std::get_if<un::DownloadContentLengthReceived>(&u)) {
    expected_bytes_ = length->length;
  } else if (const auto* data = std::get_if<un::DownloadDataReceived>(&u)) {
    if (terminal_ != nullptr && is_console_(Stream::Stdout)) data_received(data->data.size());
  } else if (std::holds_alternative<un::DownloadFinished>(u)) {
    download_finished();
  } else {
    return false;
  }
  return true;
}

void DownloadMeter::data_received(std::size_t length) {
  received_bytes_ += length;
  window_bytes_ += length;
  const double now = clock_();
  if (!window_start_) {
    window_start_ = now;
    return;
  }
  if (now - *window_start_ < 1.0) return;
  // The window now ending is not yet among the samples.
  show_download_progress();
  window_start_ = now;
  if (recent_windows_.size() == SAMPLE_WINDOWS) recent_windows_.pop_back();
  recent_windows_.push_front(window_bytes_);
  window_bytes_ = 0;
}

void DownloadMeter::download_finished() {
  if (shown_line_chars_ && terminal_ != nullptr) {
    show_download_progress();
    (void)terminal_->write("\n");
  }
  expected_bytes_.reset();
  window_start_.reset();
  shown_line_chars_.reset();
  received_bytes_ = 0;
  window_bytes_ = 0;
  recent_windows_.clear();
}

void DownloadMeter::show_download_progress() {
  if (terminal_ == nullptr) return;
  const double speed = recent_windows_.empty() ? 0.0
                                               : std::accumulate(recent_windows_.begin(), recent_windows_.end(), 0.0) /
                                                     double(recent_windows_.size());
  (void)terminal_->carriage_return();
  if (shown_line_chars_) {
    (void)terminal_->write(std::string(*shown_line_chars_, ' '));
    (void)terminal_->flush();
    (void)terminal_->carriage_return();
  }
  const auto received = double(received_bytes_);
  std::string line;
  if (expected_bytes_) {
    const auto expected = double(*expected_bytes_);
    line = fmt::format("{} / {} ({:3.0f} %) {}/s ETA: {}", format_duration_and_size(received, FormatMode::Size),
                       format_duration_and_size(expected, FormatMode::Size), received / expected * 100,
                       format_duration_and_size(speed, FormatMode::Size),
                       format_duration_and_size((expected - received) / speed, FormatMode::Duration));
  } else {
    line = fmt::format("Total: {} Speed: {}/s", format_duration_and_size(received, FormatMode::Size),
                       format_duration_and_size(speed, FormatMode::Size));
  }
  (void)terminal_->write(line);
  (void)terminal_->flush();
  shown_line_chars_ = utils::char_count(line);
}

}  // namespace vizadi::cli
