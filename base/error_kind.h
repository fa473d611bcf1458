#pragma once
// The shape of a closed set of error kinds: one struct per kind, held in a
// variant in the kind list's order. `Table` reads the kind's name, message
// and description from the set's table of texts, which lives with the set.
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

template <class Table, class... Kinds>
class ErrorKindOf {
 public:
  using Variant = std::variant<Kinds...>;

  template <class K>
  requires std::is_constructible_v<Variant, K&&> ErrorKindOf(K&& k) : value(std::forward<K>(k)) {}

  // The kind's name, as in the kind list ("ReadingFile").
  std::string_view name() const { return Table::name(value); }
  std::string message() const { return Table::message(value); }
  std::string description() const { return Table::description(value); }

  // Position in the kind list, from 0.
  std::size_t tag() const { return value.index(); }
  template <class K>
  const K* get() const {
    return std::get_if<K>(&value);
  }

  Variant value;
};

}  // namespace base
