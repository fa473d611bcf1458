#include "src/cli/self/user_path.h"

#include <algorithm>
#include <span>
#include <system_error>

#include "platform/registry.h"
#include "src/cli/console/term.h"
#include "src/toolchain/config.h"
#include "src/utils/unicode.h"

namespace vizadi::cli {
namespace {

constexpr std::string_view PATH_VALUE = "PATH";
constexpr std::string_view NOT_UNICODE =
    "the registry key HKEY_CURRENT_USER\\Environment\\PATH does not contain valid Unicode. "
    "Not modifying the PATH variable";

CliError caused_by(CliErrorKind kind, std::error_code code) {
  return CliError::with_cause(std::move(kind), base::IoError(code));
}

CliResult<platform::EnvironmentKey> open_environment_key() {
  auto key = platform::EnvironmentKey::open();
  if (!key) return std::unexpected(caused_by(cli_kind::PermissionDenied{}, key.error()));
  return std::move(*key);
}

bool is_absent(std::error_code code) {
  return code == platform::RegistryErrc::FileNotFound || code == platform::RegistryErrc::PathNotFound;
}

// UTF-16 little-endian code units (an odd last byte ignored) as UTF-8;
// nothing when a surrogate is unpaired.
std::optional<std::string> decode_utf16le(std::span<const std::byte> data) {
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(std::to_integer<unsigned>(data[2 * i]) | std::to_integer<unsigned>(data[2 * i + 1])
                                                                              << 8);
  };
  const std::size_t units = data.size() / 2;
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = unit(i);
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == units) return std::nullopt;
      const char32_t low = unit(++i);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    utils::append_utf8(out, c);
  }
  return out;
}

// The bin folder as PATH names it.
std::string bin_entry(const std::filesystem::path& tolva_home) { return path_text(tolva_home / "bin"); }

// Where the first ";"-separated entry equal to `entry` starts.
std::optional<std::size_t> find_entry(std::string_view path, std::string_view entry) {
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(path.find(';', start), path.size());
    if (path.substr(start, end - start) == entry) return start;
    if (end == path.size()) return std::nullopt;
    start = end + 1;
  }
}

// Writes PATH (deletes it when empty) and announces the change.
CliResult<> store_user_path(std::string_view value) {
  platform::EnvironmentKey key = CLI_TRY(open_environment_key());
  auto stored =
      value.empty() ? key.remove(PATH_VALUE) : key.set(PATH_VALUE, platform::REG_EXPAND_SZ, to_wide_nul_string(value));
  if (!stored) return std::unexpected(caused_by(cli_kind::PermissionDenied{}, stored.error()));
  platform::broadcast_environment_change();
  return {};
}

}  // namespace

CliResult<std::optional<std::string>> read_user_path() {
  const platform::EnvironmentKey key = CLI_TRY(open_environment_key());
  auto value = key.query(PATH_VALUE);
  if (value && value->type > platform::REG_QWORD)
    value = std::unexpected(make_error_code(platform::RegistryErrc::BadFileType));
  if (!value) {
    if (is_absent(value.error())) return std::string();
    return std::unexpected(caused_by(cli_kind::WindowsUninstallMadness{}, value.error()));
  }
  std::optional<std::string> text;
  if (value->type == platform::REG_SZ || value->type == platform::REG_EXPAND_SZ) text = decode_utf16le(value->data);
  if (!text) {
    print_warning(NOT_UNICODE);
    return std::nullopt;
  }
  text->erase(text->find_last_not_of('\0') + 1);
  return text;
}

CliResult<> add_to_user_path() {
  const std::optional<std::string> path = CLI_TRY(read_user_path());
  if (!path) return {};
  const std::string entry = bin_entry(CLI_TRY(find_tolva_home()));
  if (find_entry(*path, entry)) return {};
  return store_user_path(path->empty() ? entry : entry + ";" + *path);
}

CliResult<> remove_from_user_path() { return remove_from_user_path(CLI_TRY(find_tolva_home())); }

CliResult<> remove_from_user_path(const std::filesystem::path& tolva_home) {
  const std::optional<std::string> path = CLI_TRY(read_user_path());
  if (!path) return {};
  const std::string entry = bin_entry(tolva_home);
  const std::optional<std::size_t> start = find_entry(*path, entry);
  if (!start) return {};
  std::size_t cut = entry.size();
  if (*start + cut < path->size()) ++cut;  // the ";" after it
  std::string rest = *path;
  rest.erase(*start, cut);
  return store_user_path(rest);
}

std::vector<std::byte> to_wide_nul_string(std::string_view text) {
  std::vector<std::byte> out;
  auto put = [&](char32_t unit) {
    out.push_back(static_cast<std::byte>(unit & 0xFF));
    out.push_back(static_cast<std::byte>(unit >> 8));
  };
  const std::string valid = os_text(text);
  for (std::string_view rest = valid; !rest.empty();) {
    const auto [c, length] = utils::decode_first(rest);
    rest.remove_prefix(length);
    if (c < 0x10000) {
      put(c);
    } else {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  put(0);
  return out;
}

}  // namespace vizadi::cli
