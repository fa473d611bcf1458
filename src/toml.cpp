#include "src/toml.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>
#include <vector>

namespace vizadi {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The reader, and our tree after it, recurse once per level of nesting:
// every part of a dotted key or table header, every array and inline table.
// A document nested deeper than this is refused before the reader sees it.
constexpr int MAX_DEPTH = 256;

// What the reader's tree costs at most, with ours as it replaces it: a
// table that a header or a dotted key's inner part makes, a key's entry with
// its plain value, an array's element, and an array or inline table as a
// value; on top of these, each string or key longer than fits inside a
// string object. Reading a document may cost MAX_COST_PER_BYTE times its size
// and COST_ALLOWANCE beside: one that holds more for its size (a few bytes a
// value, as "[[],[],[]..." has) is refused before the reader sees it.
constexpr std::size_t TABLE_COST = 256;
constexpr std::size_t ENTRY_COST = 208;
constexpr std::size_t ELEMENT_COST = 144;
constexpr std::size_t CONTAINER_COST = 192;
constexpr std::size_t SHORT_STRING = 15;
constexpr std::size_t STRING_OVERHEAD = 16;
constexpr std::size_t MAX_COST_PER_BYTE = 9;
constexpr std::size_t COST_ALLOWANCE = 64 * 1024;

// Measures the nesting and the cost of a document by TOML's lexical rules,
// so that dots count only where keys stand: strings of the four kinds with
// their escapes and closing quotes, comments, and line ends (CRLF
// included). Where a document breaks the rules the reader stops at that
// point, so the scan only has to agree with it up to there; beyond, it
// counts generously. A key's or header's parts that repeat the previous
// key's (or header's) first parts name tables that exist already and cost
// nothing more.
class DocumentScan {
 public:
  enum class Fault { TooDeep, TooCostly, NonAscii };
  struct Found {
    Fault fault;
    std::uint32_t line, column;  // 1-based
  };

  explicit DocumentScan(std::string_view text)
      : text_(text), budget_(MAX_COST_PER_BYTE * text.size() + COST_ALLOWANCE) {}

  // Where the nesting first goes beyond MAX_DEPTH or the cost beyond the
  // budget; none when neither does.
  std::optional<Found> fault() {
    while (at_ < text_.size()) {
      const std::size_t start = at_;
      const std::uint32_t line = line_;
      const std::size_t line_start = line_start_;
      if (!step()) return found(Fault::TooDeep, line_, at_ - line_start_);
      if (non_ascii_at_) return found(Fault::NonAscii, line_, *non_ascii_at_ - line_start_);
      if (cost_ > budget_) return found(Fault::TooCostly, line, start - line_start);
    }
    return std::nullopt;
  }

 private:
  static Found found(Fault fault, std::uint32_t line, std::size_t column) {
    return {fault, line, static_cast<std::uint32_t>(column + 1)};
  }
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
    key_.clear();
    mode_ = Mode::Key;
    return true;
  }

  bool start_key(int base, char c) {
    in_header_ = false;
    key_base_ = base;
    key_parts_ = 1;
    key_.clear();
    mode_ = Mode::Key;
    return key(c);
  }

  bool key(char c) {
    if (c == '.') {
      if (key_base_ + ++key_parts_ > MAX_DEPTH) return false;
      ++at_;
      return true;
    }
    if (c == '=') {
      ++at_;
      // Keys of an inline table share nothing with a line's.
      add_key_cost(open_.empty() ? &previous_key_ : nullptr, false);
      mode_ = Mode::Value;
      value_depth_ = key_base_ + key_parts_;
      return true;
    }
    if (c == ']' && in_header_) {
      table_depth_ = key_parts_ + (array_header_ ? 1 : 0);
      if (table_depth_ > MAX_DEPTH) return false;
      at_ += array_header_ && at_ + 1 < text_.size() && text_[at_ + 1] == ']' ? 2 : 1;
      add_key_cost(&previous_header_, true);
      previous_key_.clear();
      mode_ = Mode::AfterValue;
      return true;
    }
    const std::size_t start = at_;
    skip_token();
    key_.push_back(text_.substr(start, at_ - start));
    return true;
  }

  // The key just read: a table for each part past those it shares with
  // `previous`, except that a key's last part is its entry; and a header of
  // an array of tables adds an element.
  void add_key_cost(std::vector<std::string_view>* previous, bool header) {
    std::size_t shared = 0;
    if (previous != nullptr)
      while (shared < key_.size() && shared < previous->size() && key_[shared] == (*previous)[shared]) ++shared;
    if (!header && shared == key_.size() && shared > 0) --shared;
    for (std::size_t i = shared; i < key_.size(); ++i) {
      if (header || i + 1 < key_.size()) cost_ += TABLE_COST;
      add_string_cost(key_[i]);
    }
    if (!header) cost_ += ENTRY_COST;
    if (header && array_header_) cost_ += ELEMENT_COST;
    if (previous != nullptr) previous->swap(key_);
  }

  void add_string_cost(std::string_view token) {
    if (token.size() > SHORT_STRING) cost_ += token.size() + STRING_OVERHEAD;
  }

  // A value of a key is paid for with its entry.
  bool in_array() const { return !open_.empty() && !open_.back().inline_table; }

  bool value(char c) {
    if (c == '[' || c == '{') {
      if (value_depth_ > MAX_DEPTH) return false;
      cost_ += CONTAINER_COST;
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
    const std::size_t start = at_;
    skip_token();
    if (in_array()) cost_ += ELEMENT_COST;
    add_string_cost(text_.substr(start, at_ - start));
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
    end = end == std::string_view::npos ? text_.size() : end;
    for (std::size_t i = at_; i < end && !non_ascii_at_; ++i)
      if (static_cast<unsigned char>(text_[i]) >= 0x80) non_ascii_at_ = i;
    at_ = end;
  }

  void skip_string(char quote) {
    const bool multi_line = text_.substr(at_, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''");
    at_ += multi_line ? 3 : 1;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\\' && quote == '"') {
        if (multi_line) check_after_line_ending_backslash(at_ + 1);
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

  // The reader skips the white space after a line-ending backslash, and
  // must not meet a non-ASCII character there (it has no answer for some).
  void check_after_line_ending_backslash(std::size_t from) {
    const std::size_t end = text_.find_first_not_of(" \t\r\n", from);
    if (end != std::string_view::npos && static_cast<unsigned char>(text_[end]) >= 0x80 && !non_ascii_at_)
      non_ascii_at_ = end;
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
  int value_depth_ = 0;                         // the depth a container opened now would have
  std::vector<std::string_view> key_;           // the parts of the key being read
  std::vector<std::string_view> previous_key_;  // of the last key of a line, since the last header
  std::vector<std::string_view> previous_header_;
  std::size_t cost_ = 0;
  // Outside strings and comments TOML allows ASCII alone.
  std::optional<std::size_t> non_ascii_at_;
  std::size_t budget_;
};

template <class T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TomlTable from_tomlpp(::toml::table& table);

// Consumes the reader's tree as it goes: strings are moved, and each part is
// freed once converted, so that the two trees are not held whole together.
TomlValue from_tomlpp(::toml::node& node) {
  switch (node.type()) {
    case ::toml::node_type::string: return TomlValue(std::move(node.as_string()->get()));
    case ::toml::node_type::integer: return TomlValue(node.as_integer()->get());
    case ::toml::node_type::floating_point: return TomlValue(node.as_floating_point()->get());
    case ::toml::node_type::boolean: return TomlValue(node.as_boolean()->get());
    case ::toml::node_type::date: return TomlValue(TomlDatetime{streamed(node.as_date()->get())});
    case ::toml::node_type::time: return TomlValue(TomlDatetime{streamed(node.as_time()->get())});
    case ::toml::node_type::date_time: return TomlValue(TomlDatetime{streamed(node.as_date_time()->get())});
    case ::toml::node_type::array: {
      ::toml::array& array = *node.as_array();
      // From the back, where the reader's elements can go one by one.
      TomlArray out;
      out.reserve(array.size());
      while (!array.empty()) {
        out.push_back(from_tomlpp(array.back()));
        array.pop_back();
      }
      std::reverse(out.begin(), out.end());
      return TomlValue(std::move(out));
    }
    case ::toml::node_type::table: return TomlValue(from_tomlpp(*node.as_table()));
    case ::toml::node_type::none: break;
  }
  panic("TOML reader produced a node without a type");
}

TomlTable from_tomlpp(::toml::table& table) {
  TomlTable out;
  while (!table.empty()) {
    auto entry = table.begin();
    out.emplace_hint(out.end(), std::string(entry->first.str()), from_tomlpp(entry->second));
    table.erase(entry);
  }
  return out;
}

// --- writer ---

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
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

std::string fault_reason(DocumentScan::Fault fault) {
  switch (fault) {
    case DocumentScan::Fault::TooDeep: return "document nested too deeply";
    case DocumentScan::Fault::TooCostly: return "document holds too many values for its size";
    case DocumentScan::Fault::NonAscii: return "unexpected non-ASCII character";
  }
  return {};
}

}  // namespace

std::string TomlParseError::message() const { return fmt::format("{} at line {} column {}", reason_, line_, column_); }

std::string TomlParseError::description() const { return "TOML parse error"; }

std::expected<TomlTable, TomlParseError> parse_toml(std::string_view text) {
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  if (auto fault = DocumentScan(text).fault())
    return std::unexpected(TomlParseError(fault_reason(fault->fault), fault->line, fault->column));
  try {
    ::toml::table table = ::toml::parse(text);
    return from_tomlpp(table);
  } catch (const ::toml::parse_error& error) {
    return std::unexpected(
        TomlParseError(std::string(error.description()), error.source().begin.line, error.source().begin.column));
  }
}

std::shared_ptr<const base::ErrorObject> shared_parse_error(TomlParseError error) {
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
