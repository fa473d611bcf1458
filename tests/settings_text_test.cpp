/*
 * Holds the direct scan of settings text to the reading through the TOML parser. check_same takes
 * full_reading as the reference and demands an equal value or an equal error chain from
 * scan_plain_settings, where that took the text, and from settings_from_text. One test pairs
 * hand-written texts with whether the direct scan must take them. The other writes random settings
 * out, mutates the text and asks for agreement, with a constant seed so that a failure comes back
 * on the next run.
 */
#include "src/settings_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "src/toml.h"

namespace vizadi {
namespace {

// The reading through the TOML reader alone.
Result<Settings> full_reading(std::string_view text) {
  auto table = parse_toml(text);
  // The parse error goes in as a cause of ParsingSettings, since chain compares the outer message
  // as well as every cause below it.
  if (!table) return std::unexpected(Error(kind::ParsingSettings{shared_parse_error(std::move(table).error())}));
  return settings_from_toml(std::move(*table));
}

// An error with its causes, one line each.
std::string chain(const Error& error) {
  std::string out = error.message();
  for (const base::ErrorObject* cause = error.cause(); cause != nullptr; cause = cause->cause())
    out += "\n" + cause->message();
  return out;
}

// Whether the direct reading took the text; fails the test where the two
// readings differ.
bool check_same(const std::string& text) {
  // Names the text, with control bytes escaped, in any failure below. The random test makes 400 *
  // 13 = 5200 calls, so a bare mismatch could not be traced to its input.
  SCOPED_TRACE(testing::PrintToString(text));
  // Two layers: an empty plain means that the scan declined the text, while a plain that holds an
  // error means that it took the text and rejected it.
  const auto plain = scan_plain_settings(text);
  const Result<Settings> full = full_reading(text);
  const Result<Settings> read = settings_from_text(text);
  for (const Result<Settings>* other : {plain ? &*plain : nullptr, &read}) {
    if (other == nullptr) continue;
    // The message is built only when the check fails. Then exactly one side holds an error, and
    // the conditional reads that side.
    EXPECT_EQ(other->has_value(), full.has_value()) << (full ? chain(other->error()) : chain(full.error()));
    if (other->has_value() && full.has_value()) {
      EXPECT_EQ(**other, *full);
    } else if (!other->has_value() && !full.has_value()) {
      EXPECT_EQ(chain(other->error()), chain(full.error()));
    }
  }
  // True also for a text that was taken and rejected; it tells who read the text, not whether the
  // settings are good.
  return plain.has_value();
}

TEST(SettingsText, HandWrittenDocuments) {
  struct Case {
    std::string text;
    bool plain;  // read directly
  };
  const std::vector<Case> cases = {
      {"", true},
      {"version = \"12\"\n", true},
      {"version = \"3\"\n", true},
      {"default_toolchain = \"stable\"\n", true},
      {"\xEF\xBB\xBFversion = \"12\"\n", true},
      {"default_host_triple = \"x86_64-pc-windows-msvc\"\ndefault_toolchain = \"beta\"\nversion = \"12\"\n\n"
       "[overrides]\n\"/a b\" = \"stable\"\n\"/a\\\\\\\"q\" = \"x\"\nb = \"nightly\"\n",
       true},
      {"version = \"12\"\r\n\r\n[overrides]\r\n\t\"/p\"\t=\t\"s\"  \r\n", true},
      {"version = \"12\"\n[overrides]\n\"/caf\xc3\xa9\" = \"\xe2\x82\xac\"\n", true},
      {"version = \"12\"\n[overrides]\n\"\" = \"empty key\"\n", true},
      // Characters beyond ASCII that TOML takes as they are.
      {"version = \"12\"\n[overrides]\n\"\xef\xbb\xbf\xc2\x85\" = \"\xef\xbf\xbe\xf4\x8f\xbf\xbf\"\n", true},
      {"version = \"12\"", true},
      // Left to the TOML reader.
      {"version = \"12\"\nversion = \"12\"\n", false},
      {"version = \"12\"\n[overrides]\nb = \"1\"\na = \"2\"\n", false},
      {"version = \"12\"\n[overrides]\na = \"1\"\na = \"2\"\n", false},
      {"version = \"12\"\n[overrides]\na = \"1\"\n\"a\" = \"2\"\n", false},
      {"version = \"12\"\n[overrides]\n[overrides]\n", false},
      {"version = \"12\"\n[other]\n", false},
      {"version = \"12\"\n[ overrides ]\n", false},
      {"version = \"12\"\n[overrides.x]\n", false},
      {"version = \"12\"\n[[overrides]]\n", false},
      {"version = \"12\" # comment\n", false},
      {"# comment\nversion = \"12\"\n", false},
      {"version = '12'\n", false},
      {"version = \"\"\"12\"\"\"\n", false},
      {"version = 12\n", false},
      {"version = \"12\"\ndefault_toolchain = true\n", false},
      {"version = \"12\"\noverrides = 3\n", false},
      {"version = \"12\"\nother = \"x\"\n", false},
      {"version = \"12\"\n[overrides]\na.b = \"x\"\n", false},
      {"version = \"12\"\n[overrides]\na = 1\n", false},
      {"version = \"12\"\n[overrides]\na = \"tab\\t\"\n", false},
      {"version = \"12\"\n[overrides]\na = \"\\u0041\"\n", false},
      {"version = \"12\"\n[overrides]\na = \"\\q\"\n", false},
      {"version = \"12\"\n[overrides]\na = \"cut\n", false},
      {"version = \"12\"\n[overrides]\na = \"x\" \"y\"\n", false},
      {"version = \"12\"\n[overrides]\na = \"nul\0\"\n", false},
      {"version = \"12\"\n[overrides]\na = \"\x7f\"\n", false},
      {"version = \"12\"\n[overrides]\na = \"\xff\"\n", false},
      {"version = \"12\"\n[overrides]\n\"\xc3\" = \"x\"\n", false},
      {"version = \"12\"\rdefault_toolchain = \"x\"\n", false},
      {"version \"12\"\n", false},
      {"= \"12\"\n", false},
      {"version = \"12\"\n[overrides]\nkey\xe2\x82\xac = \"x\"\n", false},
  };
  // The trace set in check_same has ended by the time this comparison runs, so the text is printed
  // again here.
  for (const auto& c : cases) EXPECT_EQ(check_same(c.text), c.plain) << testing::PrintToString(c.text);
}

// What the program writes is always read directly, and as the TOML reader
// reads it; so is every mutation of it, or the TOML reader takes it.
TEST(SettingsText, GeneratedAndMutatedDocuments) {
  std::mt19937 random(20270101);
  // Gives 0 to n - 1. n must not be 0, so a range that may be empty is passed as its size plus
  // one.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // Characters beyond ASCII only from those that the TOML reader classifies
  // soundly outside strings (it has no defined behaviour for U+00E9 there).
  const std::vector<std::string> fragments = {"/",    "home", "a b",     "\"",        "\\", "\xc2\x85", "\xe2\x82\xac",
                                              "-",    "_",    "x",       "\t",        "'",  "#",        "[",
                                              "]",    "=",    ".",       "\\u0041",   "\n", "\r\n",     "\x01",
                                              "\x7f", "\xff", "version", "overrides", " ",  "{",        "}"};
  auto some_text = [&](std::size_t max_fragments) {
    std::string out;
    for (std::size_t n = pick(max_fragments + 1); n > 0; --n) out += fragments[pick(fragments.size())];
    return out;
  };
  // Counts unmutated texts that the direct scan took. The floor at the end stops the test from
  // passing when the scan declines nearly everything and leaves little to compare.
  int plain_writes = 0;
  for (int round = 0; round < 400; ++round) {
    Settings settings;
    if (pick(2)) settings.default_toolchain = some_text(3);
    if (pick(2)) settings.default_host_triple = some_text(3);
    if (pick(8) == 0) settings.version = some_text(2);
    // Up to 11 entries. Random keys can repeat or be empty; on a repeat the later value replaces
    // the earlier one.
    for (std::size_t n = pick(12); n > 0; --n) settings.overrides.insert_or_assign(some_text(6), some_text(2));
    const std::string written = to_toml_string(settings_to_toml(settings));
    if (check_same(written)) ++plain_writes;
    for (int m = 0; m < 12; ++m) {
      std::string mutated = written;
      // May equal the size, which insert, erase and replace all accept: there, erase removes
      // nothing and replace appends.
      const std::size_t at = pick(mutated.size() + 1);
      switch (pick(3)) {
        case 0: mutated.insert(at, fragments[pick(fragments.size())]); break;
        // Removes 1 to 3 bytes, fewer at the end of the text, and can split a multi-byte
        // character.
        case 1: mutated.erase(at, 1 + pick(3)); break;
        default: mutated.replace(at, 1, fragments[pick(fragments.size())]); break;
      }
      // The result is dropped on purpose: a mutated text may go either way, as long as the
      // readings agree.
      check_same(mutated);
    }
  }
  // Only texts with control characters or other escapes are left over.
  EXPECT_GT(plain_writes, 50);
}

}  // namespace
}  // namespace vizadi
