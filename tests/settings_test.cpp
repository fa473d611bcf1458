/*
 * Exercises SettingsFile, which loads a TOML file on first use, keeps the result in memory and
 * writes the whole file back after an edit. The tests go through read_settings, with_settings and
 * edit_settings, then compare the text on disk and the cached values separately, because a failed
 * write lets the two differ. A second SettingsFile on the same path plays the part of a later run
 * with an empty cache. Injected faults and odd file types show which failures may leave defaults
 * behind and which must leave the path alone.
 */
#include "src/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;

// What a default Settings looks like on disk: values that are not set get no line, while the
// overrides table is written even when empty.
constexpr std::string_view DEFAULT_TEXT = "version = \"12\"\n\n[overrides]\n";

class SettingsTest : public ::testing::Test {
 protected:
  // Only names the path. A test that does not call put() starts without a settings file.
  fs::path file() const { return env_.root() / "settings.toml"; }

  void put(std::string_view text) const { test_files::spit(file(), std::string(text)); }
  std::string contents() const { return test_files::slurp(file()); }

  test_support::ScopedEnv env_;
};

TEST_F(SettingsTest, MissingFileIsCreatedWithTheDefaults) {
  SettingsFile settings(file());
  // The callable returns a copy, so the settings can be compared after the loan has ended.
  auto seen = settings.with_settings([](const Settings& s) { return s; });
  ASSERT_TRUE(seen.has_value()) << seen.error().message();
  EXPECT_EQ(*seen, Settings{});
  EXPECT_EQ(seen->version, "12");
  EXPECT_EQ(contents(), DEFAULT_TEXT);
}

// An empty file is an error, unlike a missing one, which is filled with defaults. The version is
// compared as an exact string, so "12 " with a blank is unknown. A repeated key and an unclosed
// table header are syntax errors, while a byte that is not UTF-8 already counts as a failed read.
TEST_F(SettingsTest, BadFilesFailWithTheirErrorAndStayUntouched) {
  struct Case {
    std::string_view text;
    std::string message;
  };
  const std::string path = file().string();
  const Case cases[] = {
      {"", "missing key: 'version'"},
      {"default_toolchain = \"stable\"\n", "missing key: 'version'"},
      {"version = 12\n", "expected type: 'string' for 'version'"},
      {"version = \"3\"\n", "unknown metadata version: '3'"},
      {"version = \"12 \"\n", "unknown metadata version: '12 '"},
      {"version = \"12\"\ndefault_host_triple = 1\n", "expected type: 'string' for 'default_host_triple'"},
      {"version = \"12\"\ndefault_toolchain = [\"a\"]\n", "expected type: 'string' for 'default_toolchain'"},
      {"version = \"12\"\noverrides = \"x\"\n", "expected type: 'table' for 'overrides'"},
      {"version = \"12\"\nversion = \"12\"\n", "error parsing settings"},
      {"version = \"12\"\n[overrides\n", "error parsing settings"},
      {"version = \"\xff\"\n", "could not read settings file: '" + path + "'"},
  };
  for (const Case& c : cases) {
    put(c.text);
    // A new object for each case, so that nothing cached from the case before can answer.
    SettingsFile settings(file());
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failed load is tried again
      auto r = settings.with_settings([](const Settings&) { ADD_FAILURE() << "callable ran"; });
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
    EXPECT_EQ(contents(), c.text);
  }
}

TEST_F(SettingsTest, ParseErrorStaysInsideTheKind) {
  put("version = \n");
  SettingsFile settings(file());
  auto r = settings.read_settings();
  ASSERT_FALSE(r.has_value());
  // The message of the error itself is general; the reader's reason, with its line number, is held
  // in the kind and not in the cause chain, which stays empty.
  const auto* parsing = r.error().kind().get<kind::ParsingSettings>();
  ASSERT_NE(parsing, nullptr);
  ASSERT_NE(parsing->error, nullptr);
  EXPECT_NE(parsing->error->message().find("line 1"), std::string::npos) << parsing->error->message();
  EXPECT_EQ(r.error().cause(), nullptr);
}

TEST_F(SettingsTest, VersionTwoLoadsAndUnknownEntriesAreDroppedOnRewrite) {
  // The text starts with a UTF-8 byte order mark, which must not hinder loading. An override whose
  // value is no string, such as "/i", is skipped, whereas a wrong type for a known top-level key
  // fails the load.
  put("\xEF\xBB\xBFversion = \"2\"\nextra = true\n[overrides]\n\"/b\" = \"beta\"\n\"/i\" = 5\n"
      "[unrelated]\nx = 1\n");
  SettingsFile settings(file());
  auto seen = settings.with_settings([](const Settings& s) { return s; });
  ASSERT_TRUE(seen.has_value()) << seen.error().message();
  EXPECT_EQ(seen->version, "2");
  EXPECT_EQ(seen->overrides, (std::map<std::string, std::string>{{"/b", "beta"}}));
  // The file is rebuilt from the loaded Settings alone, so the mark, "extra", "/i" and the
  // unrelated table vanish. The version stays "2"; an edit does not raise it.
  ASSERT_TRUE(settings.edit_settings([](Settings& s) { s.default_toolchain = "stable"; }).has_value());
  EXPECT_EQ(contents(), "default_toolchain = \"stable\"\nversion = \"2\"\n\n[overrides]\n\"/b\" = \"beta\"\n");
}

TEST_F(SettingsTest, EditsRewriteTheWholeFileInKeyOrder) {
  SettingsFile settings(file());
  ASSERT_TRUE(settings
                  .edit_settings([](Settings& s) {
                    // Set in another order than they are written: keys sort by byte value, so "C"
                    // (0x43) comes before "b" (0x62). The path needs quotes and a doubled
                    // backslash in TOML, while b can stand bare.
                    s.overrides["b"] = "nightly";
                    s.overrides["C:\\a dir"] = "stable";
                    s.default_host_triple = "x86_64-pc-windows-msvc";
                  })
                  .has_value());
  EXPECT_EQ(contents(),
            "default_host_triple = \"x86_64-pc-windows-msvc\"\nversion = \"12\"\n\n"
            "[overrides]\n\"C:\\\\a dir\" = \"stable\"\nb = \"nightly\"\n");
  // A fresh run reads back what was written.
  SettingsFile again(file());
  auto seen = again.with_settings([](const Settings& s) { return s.overrides.size(); });
  EXPECT_EQ(std::move(seen).value(), 2u);
}

TEST_F(SettingsTest, FileIsReadOnceAndWithSettingsNeverWrites) {
  put("version = \"12\"\ndefault_toolchain = \"beta\"\n");
  SettingsFile settings(file());
  ASSERT_TRUE(settings.read_settings().has_value());
  // With the file gone, "beta" can come only from memory. A second load would find no file and put
  // the defaults in its place.
  fs::remove(file());
  auto toolchain = settings.with_settings([](const Settings& s) { return s.default_toolchain; });
  EXPECT_EQ(std::move(toolchain).value(), "beta");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsTest, DirectoryWhereTheFileShouldBeIsAnErrorAndNothingIsWritten) {
  fs::create_directory(file());
  SettingsFile settings(file());
  auto r = settings.read_settings();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "could not read settings file: '" + file().string() + "'");
  EXPECT_TRUE(fs::is_directory(file()));
  // Nothing may be left inside the directory either.
  EXPECT_TRUE(fs::is_empty(file()));
}

// Only a regular file (links followed) is read, and refused at once
// otherwise: the cause says why.
TEST_F(SettingsTest, WhatIsNoRegularFileIsAReadErrorWithItsCause) {
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); }, "not a regular file"},
      {"a dangling link", [&] { fs::create_symlink(env_.root() / "nowhere", file()); },
       "No such file or directory (os error 2)"},
      {"a directory", [&] { fs::create_directory(file()); }, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case made. For a link this removes the link itself, not its target,
    // so /dev/zero is not touched.
    fs::remove_all(file());
    c.make();
    SettingsFile settings(file());
    // The FIFO has no writer, so a plain blocking open would hang here, and /dev/zero would never
    // reach an end. The dangling link must count as a failed read, not as a missing file that gets
    // defaults.
    auto r = settings.read_settings();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "could not read settings file: '" + file().string() + "'");
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), c.cause);
    // An edit has to load first, so it fails as well. Had it written through the dangling link,
    // "nowhere" would now exist.
    EXPECT_FALSE(settings.edit_settings([](Settings& s) { s.default_toolchain = "x"; }).has_value());
    EXPECT_FALSE(fs::exists(env_.root() / "nowhere"));
  }
}

TEST_F(SettingsTest, SizeLimit) {
  const std::string head = "version = \"12\"\n# ";
  // The filler sits in a TOML comment, so only the size matters. Head, filler and the final
  // newline add up to exactly MAX_SETTINGS_SIZE, which is still accepted; the second text has one
  // more "x" and is one byte too long.
  put(head + std::string(MAX_SETTINGS_SIZE - head.size() - 1, 'x') + "\n");
  SettingsFile at_limit(file());
  EXPECT_TRUE(at_limit.read_settings().has_value());
  put(head + std::string(MAX_SETTINGS_SIZE - head.size(), 'x') + "\n");
  SettingsFile beyond(file());
  auto r = beyond.read_settings();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "settings file '" + file().string() + "' is larger than 16 MiB");
}

TEST_F(SettingsTest, FileThatCannotBeLookedAtIsNeverReplacedByDefaults) {
  put("version = \"12\"\ndefault_toolchain = \"mine\"\n");
  // Each step of reading fails in turn: looking at the file, opening it and reading it. Taking any
  // of these for a missing file would replace the user's settings with defaults.
  for (auto op : {platform::fault::Op::Metadata, platform::fault::Op::Open, platform::fault::Op::Read}) {
    SettingsFile settings(file());
    {
      platform::fault::Scoped fail(op, EACCES);
      auto r = settings.read_settings();
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "could not read settings file: '" + file().string() + "'");
      ASSERT_NE(r.error().cause(), nullptr);
    }
    EXPECT_EQ(contents(), "version = \"12\"\ndefault_toolchain = \"mine\"\n");
    // The same object loads properly once the fault is lifted, so the failure was not cached.
    EXPECT_EQ(settings.with_settings([](const Settings& s) { return s.default_toolchain; }).value(), "mine");
  }
}

TEST_F(SettingsTest, FailedCreationKeepsTheDefaultsCachedWithoutRetrying) {
  SettingsFile settings(file());
  {
    // The file is missing, so loading tries to create it, and that write fails at the rename.
    platform::fault::Scoped fail(platform::fault::Op::Rename, EIO);
    auto r = settings.read_settings();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "could not write settings file: '" + file().string() + "'");
  }
  // The error is reported once. After that the defaults come from the cache, and although renames
  // work again no new attempt is made to create the file.
  auto seen = settings.with_settings([](const Settings& s) { return s; });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, Settings{});
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsTest, MissingHomeIsNotMadeForTheLock) {
  fs::path missing_home = env_.root() / "gone" / "settings.toml";
  SettingsFile settings(missing_home);
  // Creating the defaults needs the lock, and the lock needs the parent folder. The failure
  // therefore names the lock, not the write, and the folder stays absent.
  auto r = settings.read_settings();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "could not lock '" + missing_home.string() + "'");
  EXPECT_FALSE(fs::exists(missing_home.parent_path()));
}

TEST_F(SettingsTest, FailedWriteOfAnEditKeepsTheChangeInTheCache) {
  SettingsFile settings(file());
  // Loads and creates the file before the fault is set, so that the edit's own write is the one
  // that fails.
  ASSERT_TRUE(settings.read_settings().has_value());
  platform::fault::Scoped fail(platform::fault::Op::Rename, EIO);
  auto r = settings.edit_settings([](Settings& s) { s.default_toolchain = "nightly"; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "could not write settings file: '" + file().string() + "'");
  // Memory is now ahead of the disk: this run goes on with "nightly" although the file never
  // received it.
  EXPECT_EQ(settings.with_settings([](const Settings& s) { return s.default_toolchain; }).value(), "nightly");
}

TEST_F(SettingsTest, EditRunsTheWriteAndReturnsTheCallablesResult) {
  SettingsFile settings(file());
  // An error returned by the callable does not undo its change: "beta" is still written, and the
  // error is handed back afterwards. The callable's Result is passed on flat, so value() below
  // gives 7 and not a Result inside another.
  auto failed = settings.edit_settings([](Settings& s) -> Result<int> {
    s.default_toolchain = "beta";
    return std::unexpected(Error(kind::Msg{"no"}));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "no");
  EXPECT_EQ(contents(), "default_toolchain = \"beta\"\nversion = \"12\"\n\n[overrides]\n");
  EXPECT_EQ(settings.edit_settings([](Settings&) -> Result<int> { return 7; }).value(), 7);
}

TEST_F(SettingsTest, ReentrantBorrowIsAnInvariantFailure) {
  SettingsFile settings(file());
  // Even a read inside a read is refused; loans do not nest in any combination of the two kinds.
  EXPECT_THROW((void)settings.with_settings([&](const Settings&) { (void)settings.read_settings(); }), Panic);
  EXPECT_THROW((void)settings.edit_settings([&](Settings&) { (void)settings.with_settings([](const Settings&) {}); }),
               Panic);
  // A change inside another, or while the settings are lent out, fails at
  // once: it never waits for the lock that this run holds.
  EXPECT_THROW((void)settings.edit_settings([&](Settings&) { (void)settings.edit_settings([](Settings&) {}); }), Panic);
  EXPECT_THROW((void)settings.with_settings([&](const Settings&) { (void)settings.edit_settings([](Settings&) {}); }),
               Panic);
  // The flag is free again once the panic has passed.
  EXPECT_TRUE(settings.with_settings([](const Settings&) {}).has_value());
  // An edit succeeding here shows that the panics also let go of the lock, not just of the loan.
  EXPECT_TRUE(settings.edit_settings([](Settings&) {}).has_value());
}

}  // namespace
}  // namespace vizadi
