/*
 * Reads the environment and the current directory through libc, giving an empty optional for a
 * missing value and the errno code for a failed call. The folder lookups build on get_env and fall
 * back in a chain, from user_home_dir to profile_dir to password_home_dir.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/env.h"
#include "platform/fault.h"
#include "platform/utf8.h"

namespace platform {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> get_env_utf8(const char* name) {
  auto value = get_env(name);
  // Invalid UTF-8 looks the same as unset here; a caller that must tell them apart needs get_env.
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::expected<std::filesystem::path, std::error_code> current_dir() {
  if (auto injected = fault::take(fault::Op::CurrentDir)) return std::unexpected(*injected);
  std::vector<char> buf(512);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::filesystem::path(buf.data());
    // ERANGE means that the path and its terminator did not fit, so the buffer grows from 512 to
    // 1024 to 2048 and so on; other errors end the loop.
    if (errno != ERANGE) return std::unexpected(std::error_code(errno, std::system_category()));
    buf.resize(buf.size() * 2);
  }
}

std::expected<void, std::error_code> set_current_dir(const std::filesystem::path& dir) {
  if (::chdir(dir.c_str()) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

std::filesystem::path temp_dir() {
  if (auto dir = get_env("TMPDIR"); dir && !dir->empty()) return std::filesystem::path(*dir);
  return "/tmp";
}

std::optional<std::filesystem::path> profile_dir() {
  if (auto home = get_env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  return password_home_dir();
}

std::optional<std::filesystem::path> user_home_dir() {
  if (auto profile = get_env("USERPROFILE")) return std::filesystem::path(*profile);
  return profile_dir();
}

}  // namespace platform
