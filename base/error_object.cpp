/*
 * Captures store raw return addresses, and symbol lookup waits until the text is asked for. With
 * capture off, holders get a null pointer, so readers must check it. I/O error texts are built on
 * each call.
 */
#include "base/error_object.h"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>

#include "platform/env.h"

namespace base {

std::shared_ptr<const Backtrace> Backtrace::capture() {
  auto bt = std::make_shared<Backtrace>();
  // Deeper stacks lose their outermost frames beyond 128.
  bt->frames_.resize(128);
  int n = ::backtrace(bt->frames_.data(), static_cast<int>(bt->frames_.size()));
  bt->frames_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bt;
}

std::string Backtrace::to_string() const {
  std::string out;
  char** symbols = ::backtrace_symbols(frames_.data(), static_cast<int>(frames_.size()));
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    out += "  ";
    out += std::to_string(i);
    out += ": ";
    out += symbols != nullptr ? symbols[i] : "?";
    out += '\n';
  }
  // One free releases every string too, as they share the array's block; null is harmless.
  std::free(symbols);
  return out;
}

bool backtrace_capture_enabled() {
  static const bool enabled = [] {
    auto value = platform::get_env("VELK_BACKTRACE");
    return value.has_value() && *value != "0";
  }();
  return enabled;
}

std::shared_ptr<const Backtrace> capture_backtrace_if_enabled() {
  if (!backtrace_capture_enabled()) return nullptr;
  return Backtrace::capture();
}

std::string IoError::message() const {
  if (!custom_.empty()) return custom_;
  // ENOENT on Linux gives "No such file or directory (os error 2)"; description() omits the
  // suffix.
  return code_.message() + " (os error " + std::to_string(code_.value()) + ")";
}

std::string IoError::description() const {
  if (!custom_.empty()) return custom_;
  return code_.message();
}

}  // namespace base
