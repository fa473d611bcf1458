#include "src/toml.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>
#include <vector>
#include <toml++/toml.h>

namespace vizadi {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The reader, and our tree after it, recurse once per level of nesting:
// every part of a dotted key or table header, every array and inline table.
// A document nested deeper than this is refused before the reader sees it.
constexpr int kMaxDepth = 256;

// Measures the nesting of a document by TOML's lexical rules, so that dots
// count only where keys stand: strings of the four kinds with their escapes
// and closing quotes, comments, and line ends (CRLF included). Where a
// document breaks the rules the reader stops at that point, so the scan
// only has to agree with it up to there; beyond, it counts generously.
class NestingScan {
 public:
  explicit NestingScan(std::string_view text) : text_(text) {}

  // The line and column (1-based) where the nesting first goes beyond
  // kMaxDepth; none when it never does.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> too_deep() {
    while (at_ < text_.size()) {
      if (!step()) return std::pair(line_, static_cast<std::uint32_t>(at_ - line_start_ + 1));
    }
    return std::nullopt;
  }

 private:
  enum class Mode { LineStart, Key, Value, AfterValue, InlineKeyStart };
  struct Container {
    bool inline_table;  // else an array
    int depth;          // tables and arrays around and including it
  };

  // Consumes one token; false when it nests too deeply.
  bool step() {
    const char c = text_[at_];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++at_;
      return true;
    }
    if (c == '\n') {
      ++at_;
      ++line_;
      line_start_ = at_;
      if (open_.empty()) mode_ = Mode::LineStart;
      return true;
    }
    if (c == '#') {
      while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      return true;
    }
    switch (mode_) {
      case Mode::LineStart: return line_start(c);
      case Mode::Key: return key(c);
      case Mode::InlineKeyStart:
        if (c == '}') return close(true);
        return start_key(open_.back().depth, c);
      case Mode::Value: return value(c);
      case Mode::AfterValue: return after_value(c);
    }
    return true;
  }

  bool line_start(char c) {
    if (c != '[') return start_key(table_depth_, c);
    ++at_;
    array_header_ = at_ < text_.size() && text_[at_] == '[';
    if (array_header_) ++at_;
    in_header_ = true;
    key_base_ = 0;
    key_parts_ = 1;
    mode_ = Mode::Key;
    return true;
  }

  bool start_key(int base, char c) {
    in_header_ = false;
    key_base_ = base;
    key_parts_ = 1;
    mode_ = Mode::Key;
    return key(c);
  }

  bool key(char c) {
    if (c == '.') {
      if (key_base_ + ++key_parts_ > kMaxDepth) return false;
      ++at_;
      return true;
    }
    if (c == '=') {
      ++at_;
      mode_ = Mode::Value;
      value_depth_ = key_base_ + key_parts_;
      return true;
    }
    if (c == ']' && in_header_) {
      table_depth_ = key_parts_ + (array_header_ ? 1 : 0);
      if (table_depth_ > kMaxDepth) return false;
      at_ += array_header_ && at_ + 1 < text_.size() && text_[at_ + 1] == ']' ? 2 : 1;
      mode_ = Mode::AfterValue;
      return true;
    }
    skip_token();
    return true;
  }

  bool value(char c) {
    if (c == '[' || c == '{') {
      if (value_depth_ > kMaxDepth) return false;
      ++at_;
      open_.push_back({c == '{', value_depth_});
      if (c == '{') {
        mode_ = Mode::InlineKeyStart;
      } else {
        value_depth_ = inner_depth();
      }
      return true;
    }
    if (c == ']') return close(false);
    if (c == '}') return close(true);
    if (c == ',') {
      ++at_;
      return true;
    }
    skip_token();
    mode_ = Mode::AfterValue;
    return true;
  }

  bool after_value(char c) {
    if (c == ',' && !open_.empty()) {
      ++at_;
      if (open_.back().inline_table) {
        mode_ = Mode::InlineKeyStart;
      } else {
        mode_ = Mode::Value;
        value_depth_ = inner_depth();
      }
      return true;
    }
    if (c == ']') return close(false);
    if (c == '}') return close(true);
    // Anything else breaks the rules, except the time of a date-time that
    // follows its date after a space; either way it opens nothing.
    return value(c);
  }

  // Ends the innermost container of that kind, if it is the innermost.
  bool close(bool inline_table) {
    ++at_;
    if (!open_.empty() && open_.back().inline_table == inline_table) open_.pop_back();
    mode_ = Mode::AfterValue;
    return true;
  }

  // The depth of what the innermost container holds.
  int inner_depth() const { return open_.empty() ? table_depth_ : open_.back().depth + 1; }

  // A string of any kind, or a run of bare characters.
  void skip_token() {
    const char c = text_[at_];
    if (c == '"' || c == '\'') {
      skip_string(c);
      return;
    }
    constexpr std::string_view delimiters(" \t\r\n#\"'[]{}=,.", 15);
    std::size_t end = text_.find_first_of(delimiters, at_ + 1);
    at_ = end == std::string_view::npos ? text_.size() : end;
  }

  void skip_string(char quote) {
    const bool multi_line = text_.substr(at_, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''");
    at_ += multi_line ? 3 : 1;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\\' && quote == '"') {
        // An escaped character, a line-ending backslash's line end included.
        if (at_ + 1 < text_.size() && text_[at_ + 1] == '\n') new_line(at_ + 1);
        at_ += 2;
        continue;
      }
      if (c == '\n') {
        if (!multi_line) return;  // a broken string; the reader stops here
        new_line(at_);
      }
      if (c != quote) {
        ++at_;
        continue;
      }
      if (!multi_line) {
        ++at_;
        return;
      }
      // Up to two quotes right before the closing three are content.
      std::size_t run = 0;
      while (at_ + run < text_.size() && text_[at_ + run] == quote) ++run;
      at_ += run >= 3 ? std::min<std::size_t>(run, 5) : run;
      if (run >= 3) return;
    }
  }

  void new_line(std::size_t newline_at) {
    ++line_;
    line_start_ = newline_at + 1;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  Mode mode_ = Mode::LineStart;
  std::vector<Container> open_;  // arrays and inline tables, outermost first
  int table_depth_ = 0;          // of the table the last header opened
  int key_base_ = 0;             // the depth a key's first part sits below
  int key_parts_ = 0;
  bool in_header_ = false;
  bool array_header_ = false;
  int value_depth_ = 0;  // the depth a container opened now would have
};

template <class T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TomlTable from_tomlpp(const ::toml::table& table);

TomlValue from_tomlpp(const ::toml::node& node) {
  switch (node.type()) {
    case ::toml::node_type::string:
      return TomlValue(node.as_string()->get());
    case ::toml::node_type::integer:
      return TomlValue(node.as_integer()->get());
    case ::toml::node_type::floating_point:
      return TomlValue(node.as_floating_point()->get());
    case ::toml::node_type::boolean:
      return TomlValue(node.as_boolean()->get());
    case ::toml::node_type::date:
      return TomlValue(TomlDatetime{streamed(node.as_date()->get())});
    case ::toml::node_type::time:
      return TomlValue(TomlDatetime{streamed(node.as_time()->get())});
    case ::toml::node_type::date_time:
      return TomlValue(TomlDatetime{streamed(node.as_date_time()->get())});
    case ::toml::node_type::array: {
      TomlArray out;
      for (const ::toml::node& element : *node.as_array()) out.push_back(from_tomlpp(element));
      return TomlValue(std::move(out));
    }
    case ::toml::node_type::table:
      return TomlValue(from_tomlpp(*node.as_table()));
    case ::toml::node_type::none:
      break;
  }
  panic("TOML reader produced a node without a type");
}

TomlTable from_tomlpp(const ::toml::table& table) {
  TomlTable out;
  for (auto&& [key, node] : table) out.emplace(std::string(key.str()), from_tomlpp(node));
  return out;
}

// --- writer ---

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

void write_basic_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void write_key(std::string& out, std::string_view key) {
  if (is_bare_key(key)) {
    out += key;
  } else {
    write_basic_string(out, key);
  }
}

void write_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += std::signbit(d) ? "-nan" : "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest text that reads back as the same number; fmt's rather than
  // std::to_chars, which would load the maths library at every start.
  const std::size_t start = out.size();
  fmt::format_to(std::back_inserter(out), "{}", d);
  // TOML wants a fraction or an exponent to tell a float from an integer.
  if (std::string_view(out).substr(start).find_first_of(".e") == std::string_view::npos) out += ".0";
}

bool is_array_of_tables(const TomlValue& value) {
  const TomlArray* array = value.get<TomlArray>();
  if (array == nullptr || array->empty()) return false;
  for (const TomlValue& element : *array) {
    if (!element.is<TomlTable>()) return false;
  }
  return true;
}

void write_inline(std::string& out, const TomlValue& value);

void write_inline_table(std::string& out, const TomlTable& table) {
  if (table.empty()) {
    out += "{}";
    return;
  }
  out += "{ ";
  bool first = true;
  for (const auto& [key, value] : table) {
    if (!first) out += ", ";
    first = false;
    write_key(out, key);
    out += " = ";
    write_inline(out, value);
  }
  out += " }";
}

void write_inline(std::string& out, const TomlValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          write_basic_string(out, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, double>) {
          write_float(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, TomlDatetime>) {
          out += v.text;
        } else if constexpr (std::is_same_v<T, TomlArray>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i != 0) out += ", ";
            write_inline(out, v[i]);
          }
          out += ']';
        } else {
          write_inline_table(out, v);
        }
      },
      value.value);
}

std::string joined_path(const std::string& path, std::string_view key) {
  std::string out = path;
  if (!out.empty()) out += '.';
  write_key(out, key);
  return out;
}

void start_section(std::string& out) {
  if (!out.empty()) out += '\n';
}

// One table's body: plain values, then arrays of tables, then tables.
// `path` is the table's header path (empty for the document itself).
void write_table_body(std::string& out, const TomlTable& table, const std::string& path) {
  for (const auto& [key, value] : table) {
    if (value.is<TomlTable>() || is_array_of_tables(value)) continue;
    write_key(out, key);
    out += " = ";
    write_inline(out, value);
    out += '\n';
  }
  for (const auto& [key, value] : table) {
    if (!is_array_of_tables(value)) continue;
    std::string child = joined_path(path, key);
    for (const TomlValue& element : *value.get<TomlArray>()) {
      start_section(out);
      out += "[[" + child + "]]\n";
      write_table_body(out, *element.get<TomlTable>(), child);
    }
  }
  for (const auto& [key, value] : table) {
    const TomlTable* inner = value.get<TomlTable>();
    if (inner == nullptr) continue;
    std::string child = joined_path(path, key);
    // A table with plain values needs its header; so does an empty one, which
    // would vanish otherwise. Any other is made by its children's headers.
    bool has_plain = false;
    for (const auto& [k, v] : *inner) {
      if (!v.is<TomlTable>() && !is_array_of_tables(v)) has_plain = true;
    }
    if (has_plain || inner->empty()) {
      start_section(out);
      out += "[" + child + "]\n";
    }
    write_table_body(out, *inner, child);
  }
}

std::string dotted(std::string_view path, std::string_view key) {
  std::string out(path);
  out += key;
  return out;
}

Error missing_key(std::string_view path, std::string_view key) {
  return Error(kind::Msg{fmt::format("missing key: '{}'", dotted(path, key))});
}

Error expected_type(const char* type_name, std::string key) {
  return Error(kind::ExpectedType{type_name, std::move(key)});
}

// Removes the key and hands its value out, or nothing when it is absent.
std::optional<TomlValue> take(TomlTable& table, std::string_view key) {
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  TomlValue value = std::move(it->second);
  table.erase(it);
  return value;
}

template <class T>
Result<T> take_typed(TomlTable& table, std::string_view key, std::string_view path, const char* type_name) {
  TomlValue value = TRY(toml_take_value(table, key, path));
  if (T* found = value.get<T>()) return std::move(*found);
  return std::unexpected(expected_type(type_name, dotted(path, key)));
}

template <class T>
Result<T> take_or_empty(TomlTable& table, std::string_view key, const char* type_name) {
  std::optional<TomlValue> value = take(table, key);
  if (!value) return T{};
  if (T* found = value->get<T>()) return std::move(*found);
  return std::unexpected(expected_type(type_name, std::string(key)));
}

}  // namespace

const char* TomlValue::type_name() const {
  static constexpr const char* kNames[] = {"string", "integer", "float", "boolean",
                                           "datetime", "array", "table"};
  static_assert(std::size(kNames) == std::variant_size_v<Variant>);
  return kNames[value.index()];
}

std::string TomlParseError::message() const {
  return fmt::format("{} at line {} column {}", reason_, line_, column_);
}

std::string TomlParseError::description() const { return "TOML parse error"; }

std::expected<TomlTable, TomlParseError> parse_toml(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (auto where = NestingScan(text).too_deep())
    return std::unexpected(TomlParseError("document nested too deeply", where->first, where->second));
  try {
    ::toml::table table = ::toml::parse(text);
    return from_tomlpp(table);
  } catch (const ::toml::parse_error& error) {
    return std::unexpected(TomlParseError(std::string(error.description()), error.source().begin.line,
                                          error.source().begin.column));
  }
}

std::shared_ptr<const download::ErrorObject> shared_parse_error(TomlParseError error) {
  return std::make_shared<const TomlParseError>(std::move(error));
}

std::string to_toml_string(const TomlTable& table) {
  std::string out;
  write_table_body(out, table, "");
  return out;
}

Result<TomlValue> toml_take_value(TomlTable& table, std::string_view key, std::string_view path) {
  std::optional<TomlValue> value = take(table, key);
  if (!value) return std::unexpected(missing_key(path, key));
  return std::move(*value);
}

Result<std::string> toml_get_string(TomlTable& table, std::string_view key, std::string_view path) {
  return take_typed<std::string>(table, key, path, "string");
}

Result<bool> toml_get_bool(TomlTable& table, std::string_view key, std::string_view path) {
  return take_typed<bool>(table, key, path, "bool");
}

Result<std::optional<std::string>> toml_get_opt_string(TomlTable& table, std::string_view key) {
  std::optional<TomlValue> value = take(table, key);
  if (!value) return std::optional<std::string>();
  if (std::string* s = value->get<std::string>()) return std::optional<std::string>(std::move(*s));
  return std::unexpected(expected_type("string", std::string(key)));
}

Result<TomlTable> toml_get_table(TomlTable& table, std::string_view key) {
  return take_or_empty<TomlTable>(table, key, "table");
}

Result<TomlArray> toml_get_array(TomlTable& table, std::string_view key) {
  return take_or_empty<TomlArray>(table, key, "array");
}

}  // namespace vizadi
