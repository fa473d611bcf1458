#pragma once
// TOML documents as a small value tree of our own: the reader (parse_toml),
// the writer (to_toml_string) with its fixed key order, and the typed getters
// that turn absent keys and wrong types into the program's errors. Each getter
// removes the key it reads, so the caller can look at what remains.
#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error_object.h"
#include "src/errors.h"

namespace vizadi {

class TomlValue;

// Ordered by key in byte order.
using TomlTable = std::map<std::string, TomlValue, std::less<>>;
using TomlArray = std::vector<TomlValue>;

// An offset or local date-time, a local date or a local time, kept in its
// TOML text form (for example 1979-05-27T07:32:00Z).
struct TomlDatetime {
  std::string text;
  bool operator==(const TomlDatetime&) const = default;
};

class TomlValue {
 public:
  using Variant = std::variant<std::string, std::int64_t, double, bool, TomlDatetime, TomlArray, TomlTable>;

  TomlValue(std::string s) : value(std::move(s)) {}
  TomlValue(std::string_view s) : value(std::string(s)) {}
  TomlValue(const char* s) : value(std::string(s)) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) TomlValue(I i) : value(static_cast<std::int64_t>(i)) {}
  TomlValue(double d) : value(d) {}
  TomlValue(bool b) : value(b) {}
  TomlValue(TomlDatetime d) : value(std::move(d)) {}
  TomlValue(TomlArray a) : value(std::move(a)) {}
  TomlValue(TomlTable t) : value(std::move(t)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  bool operator==(const TomlValue&) const = default;

  Variant value;
};

// A TOML reader failure: the reader's description and where it happened.
class TomlParseError final : public base::ErrorObject {
 public:
  TomlParseError(std::string reason, std::uint32_t line, std::uint32_t column)
      : reason_(std::move(reason)), line_(line), column_(column) {}

  // "<reason> at line <n> column <m>"
  std::string message() const override;
  std::string description() const override;

  const std::string& reason() const { return reason_; }
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }

 private:
  std::string reason_;
  std::uint32_t line_;
  std::uint32_t column_;
};

// Parses a whole TOML document; a byte-order mark at its start is skipped.
std::expected<TomlTable, TomlParseError> parse_toml(std::string_view text);

// For the kinds that hold a parse error (Parsing, ParsingSettings).
std::shared_ptr<const base::ErrorObject> shared_parse_error(TomlParseError error);

// Renders a table as TOML: within every table first the plain values, then
// the arrays of tables, then the tables, each group in key order; keys that
// are not bare are quoted. An array that mixes tables with other values is
// written inline among the plain values.
std::string to_toml_string(const TomlTable& table);

// The getters. `path` is the dotted prefix of the key in error texts, put
// directly before the key (a nested reader passes a prefix ending in ".").

// The value, or Msg "missing key: '<path><key>'".
Result<TomlValue> toml_take_value(TomlTable& table, std::string_view key, std::string_view path);
// Missing key as above; another type gives ExpectedType ("string", path + key).
Result<std::string> toml_get_string(TomlTable& table, std::string_view key, std::string_view path);
// Missing key as above; another type gives ExpectedType ("bool", path + key).
Result<bool> toml_get_bool(TomlTable& table, std::string_view key, std::string_view path);
// Absent gives no value; another type gives ExpectedType ("string", key).
Result<std::optional<std::string>> toml_get_opt_string(TomlTable& table, std::string_view key);
// Absent gives an empty table; another type gives ExpectedType ("table", key).
Result<TomlTable> toml_get_table(TomlTable& table, std::string_view key);
// Absent gives an empty array; another type gives ExpectedType ("array", key).
Result<TomlArray> toml_get_array(TomlTable& table, std::string_view key);

}  // namespace vizadi
