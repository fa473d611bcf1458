#pragma once
// The user's PATH in the registry (HKEY_CURRENT_USER\Environment, value
// "PATH"): self-install puts the tolva home's bin folder on it and
// self-uninstall takes it off again. The value keeps the Windows program's
// ";" between entries, and the bin folder is compared with whole entries,
// byte for byte: a longer entry that merely begins with it is another
// folder. Every successful change is announced to running programs.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/cli/cli_errors.h"

namespace vizadi::cli {

// The PATH text, empty when there is no such value. Nothing, after a
// warning, when the value is not a string of valid UTF-16: the caller must
// then leave PATH alone. Failures: PermissionDenied when the key cannot be
// opened, WindowsUninstallMadness when the value cannot be read, each caused
// by the registry's error.
CliResult<std::optional<std::string>> read_user_path();
// Puts the bin folder in front of PATH unless an entry equals it already.
// A failed write is PermissionDenied.
CliResult<> add_to_user_path();
// Takes the first entry that equals the bin folder off PATH, with the ";"
// after it (one before it stays), and deletes the value when nothing is
// left. A failed write is PermissionDenied.
CliResult<> remove_from_user_path();
// The same for the bin folder of a tolva home found before.
CliResult<> remove_from_user_path(const std::filesystem::path& tolva_home);

// The registry data of a string value: the text and a NUL, in UTF-16
// little-endian. Sequences that are not UTF-8 become U+FFFD.
std::vector<std::byte> to_wide_nul_string(std::string_view text);

}  // namespace vizadi::cli
