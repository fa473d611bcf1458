#include "src/toml.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace vizadi {
namespace {

TomlTable parsed(std::string_view text) {
  auto table = parse_toml(text);
  EXPECT_TRUE(table.has_value()) << (table ? "" : table.error().message());
  return table ? std::move(*table) : TomlTable{};
}

TEST(TomlRead, BuildsTheTreeWithEveryType) {
  TomlTable t = parsed(
      "\xEF\xBB\xBF"
      "s = \"x\"\ni = -7\nf = 1.5\nb = true\nd = 1979-05-27T07:32:00Z\nld = 1979-05-27\n"
      "a = [1, \"two\"]\n[t]\nk = 1\n[[aot]]\nn = 1\n");
  EXPECT_EQ(t.at("s"), TomlValue("x"));
  EXPECT_EQ(t.at("i"), TomlValue(-7));
  EXPECT_EQ(t.at("f"), TomlValue(1.5));
  EXPECT_EQ(t.at("b"), TomlValue(true));
  EXPECT_EQ(t.at("d"), TomlValue(TomlDatetime{"1979-05-27T07:32:00Z"}));
  EXPECT_EQ(t.at("ld"), TomlValue(TomlDatetime{"1979-05-27"}));
  EXPECT_EQ(t.at("a"), TomlValue(TomlArray{TomlValue(1), TomlValue("two")}));
  EXPECT_EQ(t.at("t"), TomlValue(TomlTable{{"k", TomlValue(1)}}));
  EXPECT_EQ(t.at("aot"), TomlValue(TomlArray{TomlValue(TomlTable{{"n", TomlValue(1)}})}));
  EXPECT_STREQ(t.at("d").type_name(), "datetime");
  EXPECT_STREQ(t.at("a").type_name(), "array");
}

TEST(TomlRead, ParseErrorCarriesReasonAndPosition) {
  for (std::string_view bad : {"a = 1\nb = \n", "a = 1\na = 2\n", "x = \"\xff\"\n", "[t\n"}) {
    auto result = parse_toml(bad);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_FALSE(result.error().reason().empty());
    EXPECT_GE(result.error().line(), 1u);
    EXPECT_NE(result.error().message().find(" at line "), std::string::npos);
  }
  EXPECT_EQ(parse_toml("a = 1\nb = \n").error().line(), 2u);
}

// Keys thousands of parts deep once overflowed the reader's stack.
TEST(TomlRead, RefusesKeysNestedTooDeeplyWithoutCrashing) {
  std::string deep;
  for (int i = 0; i < 30000; ++i) deep += "a.";
  for (const std::string& text : {"x = 1\n" + deep + "b = 1\n", "x = 1\n[" + deep + "b]\n"}) {
    auto result = parse_toml(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason(), "key nested too deeply");
    EXPECT_EQ(result.error().line(), 2u);
  }
  // Dots in strings and comments are no keys.
  std::string dots(1000, '.');
  EXPECT_TRUE(parse_toml("s = \"" + dots + "\"\nl = '" + dots + "'\n# " + dots + "\na.b.c = 1\n").has_value());
}

TEST(TomlWrite, PlainValuesThenArraysOfTablesThenTablesEachInKeyOrder) {
  TomlTable build{
      {"url", TomlValue("http://x/p.tar.gz")},
      {"available", TomlValue(true)},
      {"components", TomlValue(TomlArray{TomlValue(TomlTable{{"target", TomlValue("*")},
                                                             {"pkg", TomlValue("velkc")}}),
                                         TomlValue(TomlTable{{"pkg", TomlValue("tolva")},
                                                             {"target", TomlValue("*")}})})},
      {"hash", TomlValue("ab")},
  };
  TomlTable doc{
      {"zeta", TomlValue(TomlTable{{"k", TomlValue(1)}})},
      {"pkg", TomlValue(TomlTable{{"velk", TomlValue(TomlTable{
                                                {"version", TomlValue("1.0")},
                                                {"target", TomlValue(TomlTable{{"*", TomlValue(build)}})},
                                            })}})},
      {"date", TomlValue("2018-01-01")},
      {"list", TomlValue(TomlArray{TomlValue(1), TomlValue(2)})},
      {"empty", TomlValue(TomlTable{})},
      {"renames", TomlValue(TomlTable{{"old", TomlValue(TomlTable{{"to", TomlValue("new")}})}})},
      {"C:\\dir with space", TomlValue("q\"uote")},
  };
  EXPECT_EQ(to_toml_string(doc),
            "\"C:\\\\dir with space\" = \"q\\\"uote\"\n"
            "date = \"2018-01-01\"\n"
            "list = [1, 2]\n"
            "\n[empty]\n"
            "\n[pkg.velk]\n"
            "version = \"1.0\"\n"
            "\n[pkg.velk.target.\"*\"]\n"
            "available = true\n"
            "hash = \"ab\"\n"
            "url = \"http://x/p.tar.gz\"\n"
            "\n[[pkg.velk.target.\"*\".components]]\n"
            "pkg = \"velkc\"\n"
            "target = \"*\"\n"
            "\n[[pkg.velk.target.\"*\".components]]\n"
            "pkg = \"tolva\"\n"
            "target = \"*\"\n"
            "\n[renames.old]\n"
            "to = \"new\"\n"
            "\n[zeta]\n"
            "k = 1\n");
}

TEST(TomlWrite, WrittenTextReadsBackEqual) {
  TomlTable doc{
      {"", TomlValue("empty key")},
      {"ctl", TomlValue(std::string("a\x01\tb\nc\x7f\\"))},
      {"utf8", TomlValue("h\xC3\xA9")},
      {"ints", TomlValue(TomlArray{TomlValue(std::numeric_limits<std::int64_t>::min()), TomlValue(0)})},
      {"floats", TomlValue(TomlArray{TomlValue(1.0), TomlValue(-0.25), TomlValue(1e300),
                                     TomlValue(std::numeric_limits<double>::infinity())})},
      {"mixed", TomlValue(TomlArray{TomlValue(1), TomlValue(TomlTable{{"a b", TomlValue(false)}})})},
      {"when", TomlValue(TomlDatetime{"1979-05-27T07:32:00Z"})},
      {"t", TomlValue(TomlTable{{"u", TomlValue(TomlTable{{"v", TomlValue(TomlTable{})}})},
                               {"aot", TomlValue(TomlArray{TomlValue(TomlTable{
                                           {"inner", TomlValue(TomlTable{{"x", TomlValue(1)}})}})})}})},
  };
  std::string text = to_toml_string(doc);
  EXPECT_EQ(parsed(text), doc) << text;
}

// Each getter removes the key it reads, whatever the outcome.
struct GetterCase {
  std::string_view toml;
  std::function<std::string(TomlTable&)> call;  // the error message, or "" on success
  std::string_view message;
};

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "" : r.error().message();
}

TEST(TomlGetters, ErrorTextsNameTheDottedKey) {
  const GetterCase cases[] = {
      {"", [](TomlTable& t) { return error_of(toml_take_value(t, "k", "")); }, "missing key: 'k'"},
      {"", [](TomlTable& t) { return error_of(toml_get_string(t, "target", "components.[1]")); },
       "missing key: 'components.[1]target'"},
      {"k = 1", [](TomlTable& t) { return error_of(toml_get_string(t, "k", "a.")); },
       "expected type: 'string' for 'a.k'"},
      {"k = \"true\"", [](TomlTable& t) { return error_of(toml_get_bool(t, "k", "")); },
       "expected type: 'bool' for 'k'"},
      {"", [](TomlTable& t) { return error_of(toml_get_bool(t, "available", "")); },
       "missing key: 'available'"},
      {"k = 1", [](TomlTable& t) { return error_of(toml_get_opt_string(t, "k")); },
       "expected type: 'string' for 'k'"},
      {"k = []", [](TomlTable& t) { return error_of(toml_get_table(t, "k")); },
       "expected type: 'table' for 'k'"},
      {"k = {}", [](TomlTable& t) { return error_of(toml_get_array(t, "k")); },
       "expected type: 'array' for 'k'"},
      {"k = \"v\"", [](TomlTable& t) { return error_of(toml_get_string(t, "k", "p.")); }, ""},
  };
  for (const GetterCase& c : cases) {
    TomlTable t = parsed(c.toml);
    EXPECT_EQ(c.call(t), c.message) << c.toml;
    EXPECT_TRUE(t.empty()) << c.toml;
  }
}

TEST(TomlGetters, AbsentOptionalKeysGiveEmptyValues) {
  TomlTable t = parsed("s = \"v\"\nb = false\n[tab]\nx = 1\n");
  EXPECT_EQ(toml_get_opt_string(t, "none").value(), std::nullopt);
  EXPECT_TRUE(toml_get_table(t, "none").value().empty());
  EXPECT_TRUE(toml_get_array(t, "none").value().empty());
  EXPECT_EQ(toml_get_opt_string(t, "s").value(), "v");
  EXPECT_FALSE(toml_get_bool(t, "b", "").value());
  EXPECT_EQ(toml_get_table(t, "tab").value(), (TomlTable{{"x", TomlValue(1)}}));
  EXPECT_TRUE(t.empty());
}

}  // namespace
}  // namespace vizadi
