#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view STORE_NAME = ".vizadi-registry";
constexpr std::string_view HEADER = "# HKEY_CURRENT_USER\\Environment, one value a line: type, data in hex, name\n";
constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

class RegistryCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "registry"; }
  std::string message(int code) const override {
    switch (static_cast<RegistryErrc>(code)) {
      case RegistryErrc::FileNotFound: return "The system cannot find the file specified.";
      case RegistryErrc::PathNotFound: return "The system cannot find the path specified.";
      case RegistryErrc::InvalidParameter: return "The parameter is incorrect.";
      case RegistryErrc::BadFileType: return "The file type being saved or retrieved has been blocked.";
      case RegistryErrc::BadDb: return "The configuration registry database is corrupt.";
    }
    // An error_code can carry any number under this category, so one outside the enum still gets a
    // text.
    return "registry error " + std::to_string(code);
  }
};

struct Entry {
  std::string name;
  RegValue value;
};
using Entries = std::vector<Entry>;

// Works on ASCII letters without the locale; bytes of a UTF-8 name beyond ASCII pass unchanged and
// must match exactly.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "Path" and "PATH" are the same name. Folding keeps the length, so unequal sizes settle it and
// the loop can index both.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

Entries::iterator find(Entries& entries, std::string_view name) {
  return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return same_name(e.name, name); });
}

// Takes capitals too, although save writes lower case, so a file edited by hand still loads.
std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Two digits make a byte, the high one first: "4a" gives 4 * 16 + 10 = 74. Empty text is valid and
// gives a value without data.
std::optional<std::vector<std::byte>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::byte> data;
  data.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto hi = hex_value(hex[i]);
    auto lo = hex_value(hex[i + 1]);
    if (!hi || !lo) return std::nullopt;
    data.push_back(static_cast<std::byte>(*hi * 16 + *lo));
  }
  return data;
}

// One line: the type in decimal, a blank, the data in hex, a blank, and the
// name, which runs to the line's end and so may hold blanks.
std::optional<Entry> parse_line(std::string_view line) {
  std::size_t type_end = line.find(' ');
  if (type_end == std::string_view::npos) return std::nullopt;
  // A value without data leaves two blanks in a row: in "1  TEMP" the type ends at 1 and the data
  // at 2, so the hex part is empty and the name starts at 3.
  std::size_t data_end = line.find(' ', type_end + 1);
  if (data_end == std::string_view::npos) return std::nullopt;
  RegType type = 0;
  auto [stop, ec] = std::from_chars(line.data(), line.data() + type_end, type);
  // from_chars stops quietly at the first character that is no digit, so "1x" is caught by the
  // stop position; an empty or too large type is caught by ec.
  if (ec != std::errc() || stop != line.data() + type_end) return std::nullopt;
  auto data = from_hex(line.substr(type_end + 1, data_end - type_end - 1));
  if (!data) return std::nullopt;
  return Entry{std::string(line.substr(data_end + 1)), {type, std::move(*data)}};
}

std::expected<std::string, std::error_code> read_whole(const fs::path& path) {
  auto file = open_file(path, OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  std::string text;
  std::array<std::byte, 16 * 1024> buf{};
  for (;;) {
    auto n = file->read(buf);
    if (!n) return std::unexpected(n.error());
    // A read of zero bytes marks the end of the file.
    if (*n == 0) return text;
    text.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

// A missing file is a key without values.
std::expected<Entries, std::error_code> load(const fs::path& store) {
  auto text = read_whole(store);
  if (!text) {
    // Any other failure must be passed on: treated as an empty key, it would let the next set
    // replace the stored values with a single one.
    if (text.error() == std::errc::no_such_file_or_directory) return Entries{};
    return std::unexpected(text.error());
  }
  Entries entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    // Without a final line break end is npos, and substr then takes the whole remainder as the
    // last line.
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.starts_with('#')) continue;
    auto entry = parse_line(line);
    // Names that differ in case alone count as duplicates. Lookups stop at the first match, so a
    // second entry could not be reached.
    if (!entry || find(entries, entry->name) != entries.end()) return std::unexpected(RegistryErrc::BadDb);
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::expected<void, std::error_code> save(const fs::path& store, const Entries& entries) {
  std::string text(HEADER);
  for (const auto& e : entries) {
    text += std::to_string(e.value.type);
    text += ' ';
    for (std::byte b : e.value.data) {
      text += HEX_DIGITS[std::to_integer<unsigned>(b) >> 4];
      text += HEX_DIGITS[std::to_integer<unsigned>(b) & 0xf];
    }
    text += ' ';
    text += e.name;
    text += '\n';
  }
  return write_file_atomically(store, std::as_bytes(std::span(text)));
}

}  // namespace

const std::error_category& registry_category() {
  // Error codes compare their categories by address, so there must be a single object.
  static const RegistryCategory category;
  return category;
}

std::error_code make_error_code(RegistryErrc e) { return {static_cast<int>(e), registry_category()}; }

std::expected<EnvironmentKey, std::error_code> EnvironmentKey::open() {
  auto home = user_home_dir();
  if (!home) return std::unexpected(RegistryErrc::PathNotFound);
  return EnvironmentKey(*home / STORE_NAME);
}

std::expected<RegValue, std::error_code> EnvironmentKey::query(std::string_view name) const {
  auto entries = load(store_);
  if (!entries) return std::unexpected(entries.error());
  auto found = find(*entries, name);
  if (found == entries->end()) return std::unexpected(RegistryErrc::FileNotFound);
  return std::move(found->value);
}

std::expected<void, std::error_code> EnvironmentKey::set(std::string_view name, RegType type,
                                                         std::span<const std::byte> data) {
  // The explicit length 3 keeps the NUL in the set, where a plain literal would end before it. A
  // line break in a name would split its entry in two.
  if (name.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
    return std::unexpected(RegistryErrc::InvalidParameter);
  auto entries = load(store_);
  if (!entries) return std::unexpected(entries.error());
  RegValue value{type, {data.begin(), data.end()}};
  // Assigning just the value keeps the entry's place in the file as well as its name.
  if (auto found = find(*entries, name); found != entries->end())
    found->value = std::move(value);
  else
    entries->push_back({std::string(name), std::move(value)});
  return save(store_, *entries);
}

std::expected<void, std::error_code> EnvironmentKey::remove(std::string_view name) {
  auto entries = load(store_);
  if (!entries) return std::unexpected(entries.error());
  auto found = find(*entries, name);
  // Returns before save, so removing an absent value does not rewrite the file.
  if (found == entries->end()) return std::unexpected(RegistryErrc::FileNotFound);
  entries->erase(found);
  return save(store_, *entries);
}

// No program here reads the emulated key, so there is nobody to tell.
void broadcast_environment_change() {}

}  // namespace platform
