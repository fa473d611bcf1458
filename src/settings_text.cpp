#include "src/settings_text.h"

#include <map>
#include <string>
#include <utility>

#include "src/toml.h"
#include "src/utils/unicode.h"

namespace vizadi {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view TOP_LEVEL_KEYS[] = {"version", "default_host_triple", "default_toolchain"};

// One pass over the plain form. Every step either understands the text
// exactly as TOML does or gives up, so that what it accepts, it reads as the
// TOML reader would; giving up is never wrong, only slower.
class PlainScan {
 public:
  explicit PlainScan(std::string_view text) : text_(text) {}

  // False when the text is not in the plain form.
  bool run() {
    while (at_ < text_.size()) {
      skip_blanks();
      if (at_ == text_.size()) break;
      if (!line_end()) {
        if (!(text_[at_] == '[' ? header() : entry())) return false;
        skip_blanks();
        if (!line_end() && at_ != text_.size()) return false;
      }
    }
    return true;
  }

  TomlTable top_level;
  std::map<std::string, std::string> overrides;

 private:
  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }

  // Consumes a line end ("\n" or "\r\n"), if one is here.
  bool line_end() {
    if (text_.substr(at_, 1) == "\n") {
      at_ += 1;
      return true;
    }
    if (text_.substr(at_, 2) == "\r\n") {
      at_ += 2;
      return true;
    }
    return false;
  }

  bool header() {
    constexpr std::string_view OVERRIDES = "[overrides]";
    if (in_overrides_ || text_.substr(at_, OVERRIDES.size()) != OVERRIDES) return false;
    at_ += OVERRIDES.size();
    in_overrides_ = true;
    return true;
  }

  // key = "string"
  bool entry() {
    std::string key, value;
    if (!read_key(key)) return false;
    skip_blanks();
    if (at_ == text_.size() || text_[at_] != '=') return false;
    ++at_;
    skip_blanks();
    if (at_ == text_.size() || text_[at_] != '"' || !read_basic_string(value)) return false;
    if (in_overrides_) {
      // Strictly ascending keys cannot repeat one another; the TOML reader
      // judges any other order.
      if (!overrides.empty() && !(overrides.rbegin()->first < key)) return false;
      overrides.emplace_hint(overrides.end(), std::move(key), std::move(value));
      return true;
    }
    bool known = false;
    for (std::string_view k : TOP_LEVEL_KEYS) known = known || key == k;
    return known && top_level.emplace(std::move(key), TomlValue(std::move(value))).second;
  }

  bool read_key(std::string& key) {
    if (text_[at_] == '"') return read_basic_string(key);
    const std::size_t start = at_;
    while (at_ < text_.size() && is_bare_key_char(text_[at_])) ++at_;
    key.assign(text_.substr(start, at_ - start));
    return !key.empty();
  }

  static bool is_bare_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  }

  // A one-line basic string whose only escapes are \" and \\ (what paths
  // need); other escapes are left to the TOML reader.
  bool read_basic_string(std::string& out) {
    ++at_;  // the opening quote
    bool ascii = true;
    for (;;) {
      const std::size_t start = at_;
      while (at_ < text_.size() && is_plain_string_byte(text_[at_])) {
        ascii = ascii && static_cast<unsigned char>(text_[at_]) < 0x80;
        ++at_;
      }
      out.append(text_.substr(start, at_ - start));
      if (at_ == text_.size()) return false;
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return ascii || utils::is_valid_utf8(out);
      }
      if (c != '\\' || at_ + 1 == text_.size()) return false;
      const char escaped = text_[at_ + 1];
      if (escaped != '"' && escaped != '\\') return false;
      out += escaped;
      at_ += 2;
    }
  }

  // What a basic string holds as it is: not a quote or a backslash, and no
  // control character but the tab.
  static bool is_plain_string_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b != '"' && b != '\\' && b != 0x7f && (b >= 0x20 || b == '\t');
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool in_overrides_ = false;
};

}  // namespace

std::optional<Result<Settings>> scan_plain_settings(std::string_view text) {
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  PlainScan scan(text);
  if (!scan.run()) return std::nullopt;
  // The checks and their errors are those of the full reading.
  auto settings = settings_from_toml(std::move(scan.top_level));
  if (settings) settings->overrides = std::move(scan.overrides);
  return settings;
}

Result<Settings> settings_from_text(std::string_view text) {
  if (auto plain = scan_plain_settings(text)) return std::move(*plain);
  auto table = parse_toml(text);
  if (!table) return std::unexpected(Error(kind::ParsingSettings{shared_parse_error(std::move(table).error())}));
  return settings_from_toml(std::move(*table));
}

}  // namespace vizadi
