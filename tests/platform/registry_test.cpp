/*
 * Checks a store of typed byte values that lives in one text file in the user's home. The fixture
 * points USERPROFILE at a temporary home, and key() opens the key anew at each call, so what one
 * statement sets and the next one queries has to be found again through the file. Other tests read
 * the file's text directly, plant damaged text in it or make a rename fail, to pin down when the
 * file must stay exactly as it was.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include "platform/fault.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using platform::EnvironmentKey;
using platform::RegistryErrc;
using test_files::names_in;
using test_files::slurp;
using test_files::spit;

std::vector<std::byte> bytes(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// As the Windows program stores a string: UTF-16 little-endian and a NUL unit.
std::vector<std::byte> wide_nul(std::u16string_view text) {
  // The low byte goes first: U+4E2D becomes 2d 4e. The added char16_t counts as a unit of its own,
  // so empty text still gives two zero bytes.
  std::vector<std::byte> out;
  for (char16_t unit : std::u16string(text) + u'\0') {
    out.push_back(static_cast<std::byte>(unit & 0xff));
    out.push_back(static_cast<std::byte>(unit >> 8));
  }
  return out;
}

class PlatformRegistry : public ::testing::Test {
 protected:
  PlatformRegistry() {
    fs::create_directories(home);
    env.set("USERPROFILE", home.string());
  }

  static EnvironmentKey key() { return EnvironmentKey::open().value(); }

  // Must stay ahead of home and store: members are initialised in the order of declaration, and
  // each path is built from the member before it.
  test_support::ScopedEnv env;
  fs::path home = env.root() / "home";
  fs::path store = home / ".vizadi-registry";
};

TEST_F(PlatformRegistry, TheKeyLivesInTheUsersHome) {
  EXPECT_EQ(key().store(), store);
  // Without USERPROFILE the home comes from HOME. The key is opened again for the second check,
  // after the change.
  env.unset("USERPROFILE");
  env.set("HOME", (env.root() / "other").string());
  EXPECT_EQ(key().store(), env.root() / "other" / ".vizadi-registry");
}

TEST_F(PlatformRegistry, ValuesOfEveryTypeRoundTripThroughTheFile) {
  const struct {
    std::string name;
    platform::RegType type;
    std::vector<std::byte> data;
  } values[] = {
      {"PATH", platform::REG_EXPAND_SZ, wide_nul(u"C:\\bin;\u00e9\u4e2d")},
      {"Plain", platform::REG_SZ, wide_nul(u"")},
      {"Count", platform::REG_DWORD, bytes({7, 0, 0, 0})},
      {"Big", platform::REG_QWORD, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      // Bytes the store's own text uses: line breaks, blanks, "#".
      {"Blob", platform::REG_BINARY, bytes({'\n', ' ', '#', 0, 0xff, '\r'})},
      {"Odd", 0xdeadbeef, {}},
      {"a name with blanks", platform::REG_NONE, bytes({0})},
      {"", platform::REG_SZ, wide_nul(u"default")},
  };
  // All values are written before the first is read back, so a set that loses or alters an earlier
  // entry shows up. The table includes a type number without a name, empty data and an empty value
  // name.
  for (const auto& v : values) ASSERT_TRUE(key().set(v.name, v.type, v.data)) << v.name;
  for (const auto& v : values) {
    auto got = key().query(v.name);
    ASSERT_TRUE(got) << v.name;
    EXPECT_EQ(got->type, v.type) << v.name;
    EXPECT_EQ(got->data, v.data) << v.name;
  }
}

TEST_F(PlatformRegistry, AMissingValueIsFileNotFound) {
  auto missing = key().query("PATH");  // no store file yet
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), RegistryErrc::FileNotFound);
  EXPECT_EQ(missing.error().value(), 2);
  EXPECT_EQ(missing.error().message(), "The system cannot find the file specified.");
  EXPECT_EQ(key().remove("PATH").error(), RegistryErrc::FileNotFound);
  // Neither the query nor the removal may create the file as a side effect.
  EXPECT_FALSE(fs::exists(store));

  ASSERT_TRUE(key().set("A", platform::REG_SZ, wide_nul(u"a")));
  EXPECT_EQ(key().query("B").error(), RegistryErrc::FileNotFound);
  ASSERT_TRUE(key().remove("A"));
  EXPECT_EQ(key().query("A").error(), RegistryErrc::FileNotFound);
}

TEST_F(PlatformRegistry, NamesMatchWithoutCaseAndKeepTheirFirstSpelling) {
  ASSERT_TRUE(key().set("Path", platform::REG_SZ, wide_nul(u"old")));
  ASSERT_TRUE(key().set("PATH", platform::REG_EXPAND_SZ, wide_nul(u"new")));
  auto got = key().query("path");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->type, platform::REG_EXPAND_SZ);
  EXPECT_EQ(got->data, wide_nul(u"new"));
  const std::string text = slurp(store);
  EXPECT_NE(text.find(" Path\n"), std::string::npos) << text;
  // The data is kept as hex digits, so these letters could come only from a name. The second set
  // replaced type and data but left the first spelling.
  EXPECT_EQ(text.find("PATH"), std::string::npos) << text;
  ASSERT_TRUE(key().remove("pAtH"));
  EXPECT_EQ(key().query("Path").error(), RegistryErrc::FileNotFound);
}

TEST_F(PlatformRegistry, NamesTheStoreCannotHoldAreRefused) {
  // The explicit length 3 keeps the NUL inside the view; built from the bare literal it would end
  // after "a".
  for (std::string_view name : {std::string_view("a\nb"), std::string_view("a\rb"), std::string_view("a\0b", 3)})
    EXPECT_EQ(key().set(name, platform::REG_SZ, {}).error(), RegistryErrc::InvalidParameter);
  EXPECT_FALSE(fs::exists(store));
}

// A line holds the type, the data in hex and the name. The whole file is checked, not just the
// entry asked for: the case with "A" and "a" fails a query for PATH too, since names that differ
// only in case are one name.
TEST_F(PlatformRegistry, ADamagedStoreIsReportedAndNeverOverwritten) {
  const std::string damaged[] = {
      "2 zz PATH\n",            // not hex
      "2 abc PATH\n",           // half a byte
      "x 00 PATH\n",            // no type
      "2 00\n",                 // no name
      "1 00 A\n1 00 a\n",       // one name twice
      "99999999999 00 PATH\n",  // a type beyond 32 bits
  };
  for (const auto& text : damaged) {
    spit(store, text);
    EXPECT_EQ(key().query("PATH").error(), RegistryErrc::BadDb) << text;
    EXPECT_EQ(key().set("PATH", platform::REG_SZ, {}).error(), RegistryErrc::BadDb) << text;
    EXPECT_EQ(key().remove("PATH").error(), RegistryErrc::BadDb) << text;
    EXPECT_EQ(slurp(store), text);
  }
}

TEST_F(PlatformRegistry, AFailedWriteLeavesTheStoreAsItWas) {
  ASSERT_TRUE(key().set("PATH", platform::REG_EXPAND_SZ, wide_nul(u"kept")));
  const std::string before = slurp(store);
  {
    // The fault lasts until the end of this block, so the checks after it run with renames working
    // again.
    platform::fault::Scoped failing(platform::fault::Op::Rename, EIO);
    EXPECT_EQ(key().set("PATH", platform::REG_EXPAND_SZ, wide_nul(u"lost")).error(), std::errc::io_error);
  }
  EXPECT_EQ(slurp(store), before);
  EXPECT_EQ(names_in(home), std::vector<std::string>{".vizadi-registry"});  // no temporary file left
}

}  // namespace
