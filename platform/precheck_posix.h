#pragma once
// Internal to the POSIX implementations: what is checked before a system
// call that takes paths. No Windows contract of its own.
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/fault.h"

namespace platform::detail {

// The error the call must fail with before it is made: one injected by a
// test, or "invalid argument" for a path holding a NUL character, which the
// system would otherwise read cut short at that character. An opening
// changes the file system only when it `writes`.
template <class... Paths>
std::optional<std::error_code> precheck_opening(fault::Op op, bool writes, const Paths&... paths) {
  if (auto injected = fault::take(op, writes)) return injected;
  if ((... || (paths.native().find('\0') != std::string::npos)))
    return std::make_error_code(std::errc::invalid_argument);
  return std::nullopt;
}
template <class... Paths>
std::optional<std::error_code> precheck(fault::Op op, const Paths&... paths) {
  return precheck_opening(op, true, paths...);
}

}  // namespace platform::detail
