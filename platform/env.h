#pragma once
// Process environment. Stands in for GetEnvironmentVariableW (the value of a
// variable of this process, or nothing when it is unset) and the strict
// conversion of that value to UTF-8, GetCurrentDirectoryW,
// SetCurrentDirectoryW, GetTempPathW, and OpenProcessToken +
// GetUserProfileDirectoryW (the profile directory of the user that owns the
// process).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace platform {

// The two readers of a variable: its bytes, whatever they are, or its text,
// none when the bytes are not valid UTF-8 (platform/utf8.h). None when unset.
std::optional<std::string> get_env(const char* name);
std::optional<std::string> get_env_utf8(const char* name);

std::expected<std::filesystem::path, std::error_code> current_dir();
std::expected<void, std::error_code> set_current_dir(const std::filesystem::path& dir);

// The system's temporary folder: TMPDIR when set and not empty, else "/tmp".
// A relative value stays relative (to the current directory).
std::filesystem::path temp_dir();

// HOME when set and not empty, else the home of the process's user in the
// password database; nothing when neither gives one.
std::optional<std::filesystem::path> profile_dir();
// The home of the process's user in the password database (its own file,
// which the static front does without).
std::optional<std::filesystem::path> password_home_dir();

// USERPROFILE when set (even empty), else the profile directory.
std::optional<std::filesystem::path> user_home_dir();

}  // namespace platform
