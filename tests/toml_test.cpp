/*
 * Tests the TOML reader, writer and getters of src/toml.h. The reader gets valid text, faulty text
 * whose reported position is checked, and documents built to exhaust stack or memory, which it
 * must refuse with a reason. The writer is held to an exact text, and its output is then read back
 * and compared with the tree it came from. The getters take keys out of a parsed table and are
 * held to exact error messages.
 */
#include "src/toml.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>

namespace vizadi {
namespace {

// For texts that should parse. ASSERT_TRUE cannot be used in a function that returns a value, so a
// refused text is reported with its message and the caller goes on with an empty table.
TomlTable parsed(std::string_view text) {
  auto table = parse_toml(text);
  EXPECT_TRUE(table.has_value()) << (table ? "" : table.error().message());
  return table ? std::move(*table) : TomlTable{};
}

TEST(TomlRead, BuildsTheTreeWithEveryType) {
  // The text starts with a UTF-8 byte order mark, which must be skipped: otherwise it would become
  // part of the first key and "s" would not be found.
  TomlTable t = parsed(
      "\xEF\xBB\xBF"
      "s = \"x\"\ni = -7\nf = 1.5\nb = true\nd = 1979-05-27T07:32:00Z\nld = 1979-05-27\n"
      "a = [1, \"two\"]\n[t]\nk = 1\n[[aot]]\nn = 1\n");
  EXPECT_EQ(t.at("s"), TomlValue("x"));
  EXPECT_EQ(t.at("i"), TomlValue(-7));
  EXPECT_EQ(t.at("f"), TomlValue(1.5));
  EXPECT_EQ(t.at("b"), TomlValue(true));
  // A date-time with offset and a bare date share one type, built from their text.
  EXPECT_EQ(t.at("d"), TomlValue(TomlDatetime{"1979-05-27T07:32:00Z"}));
  EXPECT_EQ(t.at("ld"), TomlValue(TomlDatetime{"1979-05-27"}));
  EXPECT_EQ(t.at("a"), TomlValue(TomlArray{TomlValue(1), TomlValue("two")}));
  EXPECT_EQ(t.at("t"), TomlValue(TomlTable{{"k", TomlValue(1)}}));
  // A [[aot]] header makes an array, here with a single table in it.
  EXPECT_EQ(t.at("aot"), TomlValue(TomlArray{TomlValue(TomlTable{{"n", TomlValue(1)}})}));
}

TEST(TomlRead, ParseErrorCarriesReasonAndPosition) {
  // In turn: a missing value, a key given twice, a byte that is not valid UTF-8, and a header that
  // is never closed.
  for (std::string_view bad : {"a = 1\nb = \n", "a = 1\na = 2\n", "x = \"\xff\"\n", "[t\n"}) {
    auto result = parse_toml(bad);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_FALSE(result.error().reason().empty());
    EXPECT_GE(result.error().line(), 1u);
    EXPECT_NE(result.error().message().find(" at line "), std::string::npos);
  }
  EXPECT_EQ(parse_toml("a = 1\nb = \n").error().line(), 2u);
}

std::string repeated(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Nesting that once overflowed the reader's stack is refused wherever it
// hides. Strings, comments and line ends are read as TOML reads them, so
// nothing hides a key, and nothing in a string counts as one.
TEST(TomlRead, HostileNestingIsRefusedAndStringsAreNoKeys) {
  // 99999 times "k." and a last "k" make a key of 100000 parts.
  const std::string deep_key = repeated("k.", 99999) + "k";
  // Far more dots than the nesting limit, so a text with them is refused if they are taken for key
  // separators.
  const std::string dots(1000, '.');
  // Several texts put a string or comment before the deep key that a careless scan would end in
  // the wrong place. In s = 'a\' the backslash is plain content; read as an escape it would
  // swallow the closing quote, and the key on the next line would pass for string text.
  struct Case {
    const char* what;
    std::string text;
    // The limit is 256 levels: a key of 256 parts is read and one of 257 is not. The [[u.u...]]
    // header also has 256 parts but is refused, since its array is one level more. In the 50
    // inline tables no key has more than 41 parts, but together they reach at least 2050 levels.
    bool parses;
  } cases[] = {
      {"closing a multi-line basic string", "x = [ \"\"\"\nq\"\"\", { " + deep_key + " = 1 } ]\n", false},
      {"closing a multi-line literal string", "x = [ '''\nq''', { " + deep_key + " = 1 } ]\n", false},
      {"two quotes before the closing three", "s = \"\"\"q\"\"\"\"\"\n" + deep_key + " = 1\n", false},
      {"escaped quote in a basic string", "s = \"a\\\" # b\"\n" + deep_key + " = 1\n", false},
      {"backslash ending a literal string", "s = 'a\\'\n" + deep_key + " = 1\n", false},
      {"quote in a comment", "# \"\n" + deep_key + " = 1\n", false},
      {"CRLF line ends", "a = 1\r\n" + deep_key + " = 1\r\n", false},
      {"table header", "[" + deep_key + "]\n", false},
      {"array-of-tables header, counting its array", "[[" + repeated("u.", 255) + "u]]\n", false},
      {"key inside nested arrays", "x = [[[ { " + deep_key + " = 1 } ]]]\n", false},
      {"nested arrays", "x = " + repeated("[", 100000) + "\n", false},
      {"nested inline tables", "x = " + repeated("{ a = ", 100000) + "\n", false},
      {"inline tables with dotted keys",
       "x = " + repeated("{ " + repeated("a.", 40) + "a = ", 50) + "1" + repeated(" }", 50) + "\n", false},
      {"key of 256 parts", repeated("k.", 255) + "k = 1\n", true},
      {"key of 257 parts", repeated("k.", 256) + "k = 1\n", false},
      {"dots in strings of each kind and in comments",
       "a = \"" + dots + "\"\nb = '" + dots + "'\nc = \"\"\"\n" + dots + "\n\"\"\"\nd = '''\n" + dots + "\n'''\n# " +
           dots + "\n\"q.q\".'r.r' = 1\n",
       true},
      {"a line-ending backslash", "s = \"\"\"a \\\n  " + dots + "\"\"\"\n", true},
      {"floats and date-times", "f = [1.5, -0.25e3, inf]\nd = 1979-05-27 07:32:00.999\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = parse_toml(c.text);
    EXPECT_EQ(result.has_value(), c.parses) << (result ? "" : result.error().message());
  }
  // A key of 301 parts on the second line checks the reason and that the position counts from the
  // start of the document.
  auto refused = parse_toml("x = 1\n" + repeated("a.", 300) + "b = 1\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason(), "document nested too deeply");
  EXPECT_EQ(refused.error().line(), 2u);
}

// A tree costs a lot more than the text of a small value: a document that
// holds many for its size is refused where the scan finds it too costly.
TEST(TomlRead, ManyValuesForTheSizeAreRefused) {
  // Two bytes for each value: 400000 numbers in about 800 kB. TOML allows the comma after the last
  // one.
  const std::string dense = "a = [" + repeated("1,", 400000) + "]\n";
  auto refused = parse_toml("x = 1\n" + dense);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason(), "document holds too many values for its size");
  EXPECT_EQ(refused.error().line(), 2u);
  // The column lies well inside the array, so the scan counts as it goes and does not judge the
  // line as a whole.
  EXPECT_GT(refused.error().column(), 1000u);
  // The same values, far enough apart; and a small document, however dense.
  EXPECT_TRUE(parse_toml("a = [" + repeated("1,                          ", 400000) + "]\n"));
  // As dense as the refused text, but only 200 values: density alone is no reason to refuse.
  EXPECT_TRUE(parse_toml("a = [" + repeated("1,", 200) + "]\n"));
}

// Outside strings and comments only ASCII may stand; the reader has no
// sound answer for some other characters there (the sanitizer build stops
// on them), so they are refused first. Inside strings and comments they
// are content.
TEST(TomlRead, NonAsciiOutsideStringsIsRefused) {
  struct Case {
    std::string text;
    std::uint32_t line, column;
  } refused[] = {
      {"key\u00e9 = 1\n", 1, 4},
      {"k = \u00e9\n", 1, 5},
      {"x = 1\n[a\u00e9]\n", 2, 3},
      {"k = 1979-05-27T07:32:00\u00e9\n", 1, 24},
      {"k = [1, \u00e9]\n", 1, 9},
      {"k = \"\"\"a\\\n \u00e9\"\"\"\n", 2, 2},
      {"k = \"\"\"a\\ \t\n\n\t\u00e9\"\"\"\n", 3, 2},
  };
  for (const auto& c : refused) {
    auto read = parse_toml(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().reason(), "unexpected non-ASCII character") << c.text;
    EXPECT_EQ(read.error().line(), c.line) << c.text;
    EXPECT_EQ(read.error().column(), c.column) << c.text;
  }
  // These look close to the refused rows. One has the same trimmed line end but spells the
  // character as an ASCII escape; another has two backslashes, which are one escaped backslash and
  // trim nothing.
  for (const char* text : {"# \u00e9\nk = 1\n", "k = \"\u00e9\"\n", "\"k\u00e9\" = 'x\u00e9'\n", "k = '''\n\u00e9'''\n",
                           "k = \"\"\"a\\\n \\u00e9\"\"\"\n", "k = \"\"\"\\\\\u00e9\"\"\"\n"})
    EXPECT_TRUE(parse_toml(text)) << text;
}

// Random documents of nested fragments, a third of them broken: each is
// read or refused, and none brings the reader down (the sanitizer build
// runs this too).
TEST(TomlRead, GeneratedNestingIsReadOrRefused) {
  // The fixed seed makes a failing document come back on the next run. The standard fixes the
  // output of mt19937, but not that of its distributions, so pick() takes a plain remainder
  // instead.
  std::mt19937 random(20240501);
  // Gives 0 to n - 1; n must not be zero.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto string_of_any_kind = [&] {
    static constexpr std::string_view content[] = {"a", ".", "\\\"", "\\", "'", "\"", "\"\"", "#", "\n", "\r\n", "k.k"};
    static constexpr std::string_view quotes[] = {"\"", "'", "\"\"\"", "'''"};
    const std::string_view quote = quotes[pick(std::size(quotes))];
    std::string out(quote);
    // Up to five pieces, chosen without regard to the quote, so a string may close early or hold a
    // line end its kind does not allow.
    for (std::size_t i = pick(6); i > 0; --i) out += content[pick(std::size(content))];
    return out + std::string(quote);
  };
  auto dotted_key = [&] {
    std::string key = pick(4) == 0 ? string_of_any_kind() : "k";
    // One key in three gets up to 599 further parts, which often takes it past the limit of 256;
    // the others get at most three.
    for (std::size_t parts = pick(3) == 0 ? pick(600) : pick(4); parts > 0; --parts)
      key += pick(5) == 0 ? " . k" : ".k";
    return key;
  };
  auto scalar = [&]() -> std::string { return pick(2) == 0 ? string_of_any_kind() : "1.5"; };
  // Containers `levels` deep along one child, the others scalars.
  std::function<std::string(std::size_t)> value = [&](std::size_t levels) -> std::string {
    // The recursion ends here. The lambda can call itself only because it is stored in a
    // std::function with a name.
    if (levels == 0) return scalar();
    const bool array = pick(2) == 0;
    // One to three children, of which only the one at index deep goes further down. The text so
    // grows in step with the depth; if all children did, three at each level would make 3 to the
    // power of levels.
    const std::size_t children = pick(3) + 1, deep = pick(children);
    std::string out = array ? "[" : "{ ";
    for (std::size_t i = 0; i < children; ++i) {
      if (i > 0) out += ", ";
      if (!array) out += dotted_key() + " = ";
      out += i == deep ? value(levels - 1) : scalar();
    }
    return out + (array ? "]" : " }");
  };
  for (int document = 0; document < 300; ++document) {
    std::string text;
    for (std::size_t line = pick(6) + 1; line > 0; --line) {
      switch (pick(4)) {
        case 0: text += "[" + dotted_key() + "]\n"; break;
        case 1: text += "# " + string_of_any_kind() + "\n"; break;
        // Two of the four picks land here, so about half the lines are key and value. One value in
        // three may be up to 599 levels deep, the others up to 7.
        default: text += dotted_key() + " = " + value(pick(3) == 0 ? pick(600) : pick(8)) + "\n";
      }
    }
    // Taking out one character may remove a quote, a bracket or a line end. The text has at least
    // one line by now, so pick() never gets zero.
    if (pick(3) == 0) text.erase(pick(text.size()), 1);
    auto result = parse_toml(text);
    // Either outcome will do, but a refusal must give a reason. The main point is that
    // parse_toml() returns at all.
    EXPECT_TRUE(result || !result.error().reason().empty());
  }
}

TEST(TomlWrite, PlainValuesThenArraysOfTablesThenTablesEachInKeyOrder) {
  // "components" sorts before "hash" and "url" but must be written after them: behind a [[...]]
  // header those two lines would belong to the last component.
  TomlTable build{
      {"url", TomlValue("http://x/p.tar.gz")},
      {"available", TomlValue(true)},
      {"components",
       TomlValue(TomlArray{TomlValue(TomlTable{{"target", TomlValue("*")}, {"pkg", TomlValue("velkc")}}),
                           TomlValue(TomlTable{{"pkg", TomlValue("tolva")}, {"target", TomlValue("*")}})})},
      {"hash", TomlValue("ab")},
  };
  // Keys come out in byte order, so the one starting with a capital "C" is first. "pkg", "target"
  // and "renames" hold nothing but tables and get no header of their own, while "empty" needs one
  // or it would be lost.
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
  // Keys that are not bare, such as "*", are quoted in headers too. The components keep their
  // array order, velkc before tolva; only the keys inside them are sorted.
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
  // Values that are easily lost on the way: an empty key, control characters that need escapes,
  // the smallest 64-bit integer, 1.0, which must not come back as an integer, and infinity.
  // "mixed" holds a number beside a table, so it cannot be written with [[...]] headers.
  TomlTable doc{
      {"", TomlValue("empty key")},
      {"ctl", TomlValue(std::string("a\x01\tb\nc\x7f\\"))},
      {"utf8", TomlValue("h\xC3\xA9")},
      {"ints", TomlValue(TomlArray{TomlValue(std::numeric_limits<std::int64_t>::min()), TomlValue(0)})},
      {"floats", TomlValue(TomlArray{TomlValue(1.0), TomlValue(-0.25), TomlValue(1e300),
                                     TomlValue(std::numeric_limits<double>::infinity())})},
      {"mixed", TomlValue(TomlArray{TomlValue(1), TomlValue(TomlTable{{"a b", TomlValue(false)}})})},
      {"when", TomlValue(TomlDatetime{"1979-05-27T07:32:00Z"})},
      {"t",
       TomlValue(TomlTable{
           {"u", TomlValue(TomlTable{{"v", TomlValue(TomlTable{})}})},
           {"aot", TomlValue(TomlArray{TomlValue(TomlTable{{"inner", TomlValue(TomlTable{{"x", TomlValue(1)}})}})})}})},
  };
  std::string text = to_toml_string(doc);
  // A failure prints the written text, which shows whether the writer or the reader went wrong.
  EXPECT_EQ(parsed(text), doc) << text;
}

// Each getter removes the key it reads, whatever the outcome.
struct GetterCase {
  std::string_view toml;
  // One signature for getters with different results, so that they fit in one list.
  std::function<std::string(TomlTable&)> call;  // the error message, or "" on success
  std::string_view message;
};

// Turns a result of whatever type into a string; success gives "", which no failure in the list
// expects.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "" : r.error().message();
}

TEST(TomlGetters, ErrorTextsNameTheDottedKey) {
  // The last argument of some getters is put before the key as it stands, with no separator added:
  // "a." and "k" give 'a.k', but "components.[1]" and "target" give 'components.[1]target'.
  // Getters without it name the key alone.
  const GetterCase cases[] = {
      {"", [](TomlTable& t) { return error_of(toml_take_value(t, "k", "")); }, "missing key: 'k'"},
      {"", [](TomlTable& t) { return error_of(toml_get_string(t, "target", "components.[1]")); },
       "missing key: 'components.[1]target'"},
      {"k = 1", [](TomlTable& t) { return error_of(toml_get_string(t, "k", "a.")); },
       "expected type: 'string' for 'a.k'"},
      {"k = \"true\"", [](TomlTable& t) { return error_of(toml_get_bool(t, "k", "")); },
       "expected type: 'bool' for 'k'"},
      {"", [](TomlTable& t) { return error_of(toml_get_bool(t, "available", "")); }, "missing key: 'available'"},
      {"k = 1", [](TomlTable& t) { return error_of(toml_get_opt_string(t, "k")); }, "expected type: 'string' for 'k'"},
      {"k = []", [](TomlTable& t) { return error_of(toml_get_table(t, "k")); }, "expected type: 'table' for 'k'"},
      {"k = {}", [](TomlTable& t) { return error_of(toml_get_array(t, "k")); }, "expected type: 'array' for 'k'"},
      {"k = \"v\"", [](TomlTable& t) { return error_of(toml_get_string(t, "k", "p.")); }, ""},
  };
  for (const GetterCase& c : cases) {
    TomlTable t = parsed(c.toml);
    EXPECT_EQ(c.call(t), c.message) << c.toml;
    // This matters most in the rows where the type is wrong: the key is gone although its value
    // was refused.
    EXPECT_TRUE(t.empty()) << c.toml;
  }
}

TEST(TomlGetters, AbsentOptionalKeysGiveEmptyValues) {
  TomlTable t = parsed("s = \"v\"\nb = false\n[tab]\nx = 1\n");
  // A missing key is no error for these three getters, but a present key of the wrong type is, as
  // the test above shows.
  EXPECT_EQ(toml_get_opt_string(t, "none").value(), std::nullopt);
  EXPECT_TRUE(toml_get_table(t, "none").value().empty());
  EXPECT_TRUE(toml_get_array(t, "none").value().empty());
  EXPECT_EQ(toml_get_opt_string(t, "s").value(), "v");
  EXPECT_FALSE(toml_get_bool(t, "b", "").value());
  EXPECT_EQ(toml_get_table(t, "tab").value(), (TomlTable{{"x", TomlValue(1)}}));
  // The reads took out "s", "b" and "tab", and asking for "none" added nothing.
  EXPECT_TRUE(t.empty());
}

}  // namespace
}  // namespace vizadi
