#pragma once
// Building blocks for the tables of user-visible texts (error kinds,
// notifications): one row per alternative of a variant, in the variant's
// order, each column a fixed text, a "{}" template with the values it quotes,
// or a text computed from the alternative.
#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "src/errors.h"

namespace vizadi::text_table {

// A template and a function giving the values for its "{}", in order. A row
// checks it against the values of its alternative (see `checked`).
template <class F>
struct Fill {
  const char* text;
  F values;
};
template <class F>
constexpr Fill<F> fill(const char* text, F values) {
  return {text, values};
}

// A Fill whose template fits the values its function gives.
template <class Format, class F>
struct CheckedFill {
  Format text;
  F values;
};

// A text assembled or delegated by code of its own.
template <class F>
struct Computed {
  F compute;
};
template <class F>
constexpr Computed<F> computed(F compute) {
  return {compute};
}

// A value for one "{}": paths in their plain form, anything else unchanged.
template <class T>
auto shown(const T& value) {
  if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return path_text(value);
  } else {
    return value;
  }
}
template <class... T>
auto values(const T&... v) {
  return std::tuple(shown(v)...);
}

// The cell of one row for one value.
template <class V>
std::string render(const char* fixed, const V&) {
  return fixed;
}
template <class Format, class F, class V>
std::string render(const CheckedFill<Format, F>& column, const V& value) {
  return std::apply([&](const auto&... args) { return fmt::format(column.text, args...); }, column.values(value));
}
template <class F, class V>
auto render(const Computed<F>& column, const V& value) {
  return column.compute(value);
}
// A constant of an enumeration, such as a notification level.
template <class C, class V>
requires std::is_enum_v<C> C render(C constant, const V&) { return constant; }

// The checked template type for the values of a Fill.
template <class Values>
struct FormatFor;
template <class... T>
struct FormatFor<std::tuple<T...>> {
  using type = fmt::format_string<const T&...>;
};

// The cell of alternative K as a row holds it: a Fill's template checked
// against the values K gives, so that a placeholder slip fails the build;
// any other cell unchanged.
template <class K, class C>
consteval C checked(C column) {
  return column;
}
template <class K, class F>
consteval auto checked(Fill<F> column) {
  using Format = typename FormatFor<decltype(column.values(std::declval<const K&>()))>::type;
  return CheckedFill<Format, F>{Format(column.text), column.values};
}

template <class T, class Variant, std::size_t I = 0>
consteval std::size_t index_of() {
  if constexpr (std::is_same_v<T, std::variant_alternative_t<I, Variant>>) {
    return I;
  } else {
    return index_of<T, Variant, I + 1>();
  }
}

// Calls f(row, alternative) with the row that belongs to the held alternative.
// Each row type names its alternative as `Kind`, so a table out of order does
// not compile.
template <class Table, class Variant, class F>
decltype(auto) visit_row(const Table& table, const Variant& value, F&& f) {
  static_assert(std::tuple_size_v<Table> == std::variant_size_v<Variant>);
  return std::visit(
      [&](const auto& alternative) -> decltype(auto) {
        using T = std::decay_t<decltype(alternative)>;
        constexpr std::size_t i = index_of<T, Variant>();
        const auto& row = std::get<i>(table);
        static_assert(std::is_same_v<typename std::decay_t<decltype(row)>::Kind, T>);
        return f(row, alternative);
      },
      value);
}

// Tables of error kinds: per kind its name, its message and its short
// description.

// The message column of kinds whose message is their description.
struct OwnDescription {};
inline constexpr OwnDescription its_description;

template <class K, class M, class D>
struct KindRow {
  using Kind = K;
  const char* name;
  M message;
  D description;
};
template <class K, class M, class D>
consteval auto kind_row(const char* name, M message, D description) {
  auto m = checked<K>(message);
  auto d = checked<K>(description);
  return KindRow<K, decltype(m), decltype(d)>{name, m, d};
}

template <class Table, class Variant>
std::string_view kind_name(const Table& table, const Variant& kind) {
  return visit_row(table, kind, [](const auto& r, const auto&) { return std::string_view(r.name); });
}
template <class Table, class Variant>
std::string kind_message(const Table& table, const Variant& kind) {
  return visit_row(table, kind, [](const auto& r, const auto& k) -> std::string {
    if constexpr (std::is_same_v<std::decay_t<decltype(r.message)>, OwnDescription>) {
      return render(r.description, k);
    } else {
      return render(r.message, k);
    }
  });
}
template <class Table, class Variant>
std::string kind_description(const Table& table, const Variant& kind) {
  return visit_row(table, kind, [](const auto& r, const auto& k) -> std::string { return render(r.description, k); });
}

}  // namespace vizadi::text_table
