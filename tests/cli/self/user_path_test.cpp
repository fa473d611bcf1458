/*
 * Checks how the program's bin folder is put into and taken out of the user's PATH value in the
 * registry, down to the stored bytes and value type. Tests write a value through the fixture, call
 * read_user_path, add_to_user_path or remove_from_user_path, and then query the key again. The bin
 * folder's real path changes with each run, so tables write "bin" and path_of fills it in. Values
 * that are not text must survive untouched with a warning, while registry failures must come back
 * as errors with their cause.
 */
#include "src/cli/self/user_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/registry.h"
#include "tests/support/capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;

// Compared with the whole stderr of one operation, so it must appear exactly once for each.
constexpr std::string_view WARNING =
    "warning: the registry key HKEY_CURRENT_USER\\Environment\\PATH does not contain valid Unicode. "
    "Not modifying the PATH variable\n";

// The length comes from the view, so NUL bytes are kept. Callers with NULs inside must give the
// length themselves, as a view made from a bare literal ends at its first NUL.
std::vector<std::byte> bytes(std::string_view raw) {
  const auto* p = reinterpret_cast<const std::byte*>(raw.data());
  return {p, p + raw.size()};
}

class UserPath : public ::testing::Test {
 protected:
  UserPath() {
    fs::create_directories(env.root() / "home");
    env.set("USERPROFILE", (env.root() / "home").string());
    // The code under test derives the bin folder from this variable, and the `bin` member below
    // must name the same folder.
    env.set("TOLVA_HOME", (env.root() / "tolva").string());
  }

  static platform::EnvironmentKey key() { return platform::EnvironmentKey::open().value(); }
  // A failed ASSERT leaves only this helper; the test that called it runs on.
  void store(platform::RegType type, std::span<const std::byte> data) { ASSERT_TRUE(key().set("PATH", type, data)); }
  void store_text(std::string_view text, platform::RegType type = platform::REG_EXPAND_SZ) {
    store(type, to_wide_nul_string(text));
  }
  // The stored value, or nothing when there is none.
  static std::optional<platform::RegValue> stored() {
    auto value = key().query("PATH");
    // Every failed query ends up here, not just the one for a missing value.
    if (!value) return std::nullopt;
    return *value;
  }
  // PATH as a test writes it: "bin" stands for the bin folder.
  std::string path_of(std::string_view spelled) const {
    // Replaces each "bin", also inside a longer word: "a;bin/sub" becomes "a;", the folder,
    // "/sub", and "bin2" becomes the folder with a 2 after it. When no more are found, the count
    // passed to substr is huge and is cut to the rest of the text.
    std::string out;
    for (std::size_t at = 0;;) {
      const std::size_t found = spelled.find("bin", at);
      out += spelled.substr(at, found - at);
      if (found == std::string_view::npos) return out;
      out += bin;
      at = found + 3;
    }
  }

  test_support::ScopedEnv env;
  std::string bin = (env.root() / "tolva" / "bin").string();
};

TEST_F(UserPath, ReadingGivesTheTextWithoutItsTrailingNuls) {
  // A missing value reads as empty text. That differs from nullopt, which stands for a value that
  // is not text.
  EXPECT_EQ(read_user_path().value(), std::string()) << "no value";
  // "a;b" takes 6 bytes in UTF-16. The first row adds one NUL unit, the second three, and the
  // third a single odd byte that does not make a unit and is dropped.
  for (std::string_view data : {std::string_view("a\0;\0b\0\0\0", 8), std::string_view("a\0;\0b\0\0\0\0\0\0\0", 12),
                                std::string_view("a\0;\0b\0\0", 7)}) {
    store(platform::REG_SZ, bytes(data));
    EXPECT_EQ(read_user_path().value(), "a;b");
  }
}

TEST_F(UserPath, AddingPutsTheBinFolderFirstUnlessAnEntryIsIt) {
  const struct {
    std::optional<std::string> before;  // nothing: no value
    std::string after;
  } cases[] = {
      {std::nullopt, "bin"},
      {"", "bin"},
      {"C:\\a;C:\\b", "bin;C:\\a;C:\\b"},
      {"a;bin;c", "a;bin;c"},
      {"bin", "bin"},
      {"a;bin", "a;bin"},
      // Only a whole entry counts: these are other folders.
      {"bin2;a", "bin;bin2;a"},
      {"a;bin/sub", "bin;a;bin/sub"},
      {"a;bin/", "bin;a;bin/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("(no value)"));
    if (c.before) {
      // Stored as REG_SZ although the program writes REG_EXPAND_SZ, so the type afterwards tells
      // whether the value was written again.
      store_text(path_of(*c.before), platform::REG_SZ);
    } else {
      (void)key().remove("PATH");
    }
    ASSERT_TRUE(add_to_user_path());
    auto value = stored();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data, to_wide_nul_string(path_of(c.after)));
    // An unchanged value keeps its type; a written one is REG_EXPAND_SZ.
    const bool written = !c.before || path_of(*c.before) != path_of(c.after);
    EXPECT_EQ(value->type, written ? platform::REG_EXPAND_SZ : platform::REG_SZ);
  }
}

TEST_F(UserPath, AddingComparesByteForByte) {
  // The same folder in capitals is another text, so it does not count as present and the bin
  // folder is added in front of it.
  std::string upper = bin;
  // The cast to unsigned char is required: toupper is undefined for negative values other than
  // EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  store_text(upper);
  ASSERT_TRUE(add_to_user_path());
  EXPECT_EQ(read_user_path().value(), bin + ";" + upper);
  // The second add finds the entry it wrote.
  ASSERT_TRUE(add_to_user_path());
  EXPECT_EQ(read_user_path().value(), bin + ";" + upper);
}

TEST_F(UserPath, RemovingTakesTheFirstWholeEntryAndTheSeparatorAfterIt) {
  const struct {
    std::string before;
    std::optional<std::string> after;  // nothing: the value is deleted
  } cases[] = {
      {"a;bin;c", "a;c"},
      {"bin;a", "a"},
      {"a;bin", "a;"},  // the separator before it stays
      {"bin", std::nullopt},
      {"bin;bin", "bin"},
      {"a;;bin;c", "a;;c"},
      {"a;c", "a;c"},
      // Only a whole entry counts: these are other folders and stay.
      {"bin2;a", "bin2;a"},
      {"bin/sub;a", "bin/sub;a"},
      {"bin/sub;bin", "bin/sub;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    store_text(path_of(c.before));
    ASSERT_TRUE(remove_from_user_path());
    auto value = stored();
    // Must be an ASSERT, because the value is dereferenced next. A removal that leaves no entries
    // deletes the value and does not store empty text.
    ASSERT_EQ(value.has_value(), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(value->data, to_wide_nul_string(path_of(*c.after)));
    }
  }
}

TEST_F(UserPath, RemovingWithoutAValueWritesNothing) {
  ASSERT_TRUE(remove_from_user_path());
  // The store's file appears with the first write, so its absence shows that nothing was written.
  EXPECT_FALSE(fs::exists(key().store()));
}

TEST_F(UserPath, AValueThatIsNotUnicodeTextIsLeftAlone) {
  const struct {
    const char* name;
    platform::RegType type;
    // Units are little-endian: the bytes 00 D8 are D800, a high surrogate, and 00 DC are DC00, a
    // low one. Literals are split before "b" because b is a hex digit and would be read as part of
    // the escape. The binary row holds well-formed text, so its type alone rules it out.
    std::vector<std::byte> data;
  } cases[] = {
      {"dword", platform::REG_DWORD, bytes(std::string_view("\x07\0\0\0", 4))},
      {"binary", platform::REG_BINARY, to_wide_nul_string("a;b")},
      {"multi string", platform::REG_MULTI_SZ, to_wide_nul_string("a")},
      {"unpaired high surrogate", platform::REG_EXPAND_SZ, bytes(std::string_view("a\0\x00\xd8", 4))},
      {"unpaired low surrogate", platform::REG_SZ,
       bytes(std::string_view("\x00\xdc"
                              "b\0",
                              4))},
      {"high surrogate before a letter", platform::REG_SZ,
       bytes(std::string_view("\x00\xd8"
                              "b\0",
                              4))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.type, c.data);
    // The unary plus turns each lambda into a plain function pointer. Without it the three have
    // different types and cannot share one list.
    for (auto operation : {+[] { return read_user_path().has_value(); }, +[] { return add_to_user_path().has_value(); },
                           +[] { return remove_from_user_path().has_value(); }}) {
      test_support::CaptureFd err(2);
      const bool succeeded = operation();
      EXPECT_EQ(err.finish(), WARNING);
      // Leaving the value alone counts as success, so the warning is the only sign of it.
      EXPECT_TRUE(succeeded);
    }
    EXPECT_EQ(read_user_path().value(), std::nullopt);
    EXPECT_EQ(stored()->type, c.type);
    EXPECT_EQ(stored()->data, c.data);
  }
}

TEST_F(UserPath, SurrogatePairsDecode) {
  // U+1F600, which lies beyond the 16-bit range and is stored as two units.
  store_text("x\xF0\x9F\x98\x80y");
  EXPECT_EQ(read_user_path().value(), "x\xF0\x9F\x98\x80y");
}

TEST_F(UserPath, FailuresCarryTheRegistryErrorAsCause) {
  // A type number the registry does not know.
  store(12, to_wide_nul_string("a"));
  auto unknown = read_user_path();
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().kind().get<cli_kind::WindowsUninstallMadness>());
  ASSERT_NE(unknown.error().cause(), nullptr);
  EXPECT_EQ(unknown.error().cause()->message(),
            "The file type being saved or retrieved has been blocked. (os error 222)");

  // Overwrites the store's own file, so the failure comes from reading the store and not from a
  // single value.
  test_files::spit(key().store(), "damaged\n");
  auto damaged = add_to_user_path();
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().kind().get<cli_kind::WindowsUninstallMadness>());
  EXPECT_EQ(damaged.error().cause()->message(), "The configuration registry database is corrupt. (os error 1009)");

  // Writes that the store refuses: adding to "a", removing from the bin folder alone and beside "a".
  fs::remove(key().store());
  // The rows reach different writes: removing the only entry deletes the value, while removing it
  // beside "a" stores a shorter one.
  const struct {
    CliResult<> (*operation)();
    std::string before;
  } writes[] = {{&add_to_user_path, "a"}, {&remove_from_user_path, "bin"}, {&remove_from_user_path, "a;bin"}};
  for (const auto& w : writes) {
    SCOPED_TRACE(w.before);
    store_text(path_of(w.before));
    // Armed only after store_text, whose own write would be refused otherwise. A change takes
    // effect by renaming a file into place, so a refused rename leaves the old value readable.
    platform::fault::Scoped refused(platform::fault::Op::Rename, EACCES);
    auto denied = w.operation();
    ASSERT_FALSE(denied);
    // A refused write has its own kind, unlike the unknown type and the damaged store above.
    EXPECT_TRUE(denied.error().kind().get<cli_kind::PermissionDenied>());
    EXPECT_EQ(denied.error().cause()->message(), "Permission denied (os error 13)");
    EXPECT_EQ(read_user_path().value(), path_of(w.before));
  }
}

TEST(ToWideNulString, EncodesUtf16LittleEndianWithANulUnit) {
  const auto encoded = [](std::string_view text) { return to_wide_nul_string(text); };
  EXPECT_EQ(encoded(""), bytes(std::string_view("\0\0", 2)));
  EXPECT_EQ(encoded("C:\\"), bytes(std::string_view("C\0:\0\\\0\0\0", 8)));
  // Two and three UTF-8 bytes each become one unit, low byte first: U+00E9 gives E9 00 and U+20AC
  // gives AC 20.
  EXPECT_EQ(encoded("\xC3\xA9\xE2\x82\xAC"), bytes(std::string_view("\xE9\x00\xAC\x20\0\0", 6)));
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00, each stored low byte first.
  EXPECT_EQ(encoded("\xF0\x9F\x98\x80"), bytes(std::string_view("\x3D\xD8\x00\xDE\0\0", 6)));
  // Not UTF-8: U+FFFD.
  EXPECT_EQ(encoded("a\xFF"), bytes(std::string_view("a\0\xFD\xFF\0\0", 6)));
}

}  // namespace
}  // namespace vizadi::cli
