/*
 * Checks the general file, path, environment and URL helpers by calling them on real files under a
 * scratch `root` and comparing results, error text and causes. Most tests share a fixture that
 * collects notifications in `seen`, while the URL test needs no files and stands alone. One
 * table-driven test puts an injected fault under each helper in turn, using `outcome` to bring
 * differing return types to one signature. Elsewhere the fault comes last, after the calls that
 * must succeed.
 */
#include "src/utils/utils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::slurp;
using test_files::spit;
namespace fault = platform::fault;
using namespace vizadi;

// Keeps only whether the call succeeded.
template <class T>
Result<> outcome(Result<T> r) {
  // Moving the error keeps its cause attached, so the table test can still check both layers after
  // the value is dropped.
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// The message of the cause, or "" when there is none.
std::string cause_of(const Error& e) { return e.cause() ? e.cause()->message() : ""; }

class FileHelpers : public ::testing::Test {
 protected:
  // Each handler made here appends to the same `seen` and holds `this`, so it is valid only while
  // the fixture lives.
  UtilsNotifyHandler recorder() {
    return [this](const UtilsNotification& n) { seen.push_back(message(n)); };
  }
  // Declared ahead of `root`, which is initialized from it.
  test_support::ScopedEnv env;
  fs::path root = env.root();
  std::vector<std::string> seen;
};

TEST_F(FileHelpers, EnsureDirExists) {
  auto notify = recorder();
  // The value tells whether a directory was created: false means it was already there, and then no
  // notification is sent.
  EXPECT_EQ(utils::ensure_dir_exists("home", root, notify).value(), false);
  EXPECT_TRUE(seen.empty());

  fs::path deep = root / "a" / "b" / "c";
  // Three levels are missing, yet only one message is expected, naming the deepest path.
  EXPECT_EQ(utils::ensure_dir_exists("home", deep, notify).value(), true);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(seen, std::vector<std::string>{"creating home directory: '" + deep.string() + "'"});

  // A link to a directory is accepted as an existing directory, so nothing is created.
  fs::create_directory_symlink(deep, root / "junction");
  EXPECT_EQ(utils::ensure_dir_exists("home", root / "junction", notify).value(), false);

  // A regular file in the way is a failure, not "already exists": the result is an error with the
  // file-exists cause.
  spit(root / "file", "x");
  auto r = utils::ensure_dir_exists("toolchains", root / "file", notify);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not create toolchains directory: '" + (root / "file").string() + "'");
  EXPECT_EQ(cause_of(r.error()), "File exists (os error 17)");
}

// Failures root cannot provoke, injected below the helpers: each is named
// with its label and keeps the operating-system error as its cause.
TEST_F(FileHelpers, FailuresNameTheLabelAndKeepTheCause) {
  // The lambdas below capture these paths and `notify` by reference and run only in the loop, so
  // all of them must outlive `cases`.
  const fs::path f = root / "f", g = root / "g", d = root / "d";
  auto notify = recorder();
  struct Case {
    const char* what;
    fault::Op op;
    std::function<Result<>()> call;
    std::string message;
  };
  // Each row pairs one operation with the helper that reaches it. Reading can fail at open or
  // read, and writing at open, write or sync, but the message has the same form at each stage. The
  // mkdir row uses `new`, which does not exist, because an existing directory would return false
  // without creating anything.
  const std::vector<Case> cases = {
      {"read open", fault::Op::Open, [&] { return outcome(utils::read_file("settings", f)); },
       "could not read settings file: '" + f.string() + "'"},
      {"read", fault::Op::Read, [&] { return outcome(utils::read_file("dist config", f)); },
       "could not read dist config file: '" + f.string() + "'"},
      {"write open", fault::Op::Open, [&] { return utils::write_file("settings", f, "new"); },
       "could not write settings file: '" + f.string() + "'"},
      {"write", fault::Op::Write, [&] { return utils::write_file("update hash", f, "new"); },
       "could not write update hash file: '" + f.string() + "'"},
      {"flush", fault::Op::Sync, [&] { return utils::write_file("manifest", f, "new"); },
       "could not write manifest file: '" + f.string() + "'"},
      {"remove", fault::Op::RemoveFile, [&] { return utils::remove_file("update hash", f); },
       "could not remove 'update hash' file: '" + f.string() + "'"},
      {"rename", fault::Op::Rename, [&] { return utils::rename_path("component", f, g); },
       "could not rename component file from '" + f.string() + "' to '" + g.string() + "'"},
      {"list", fault::Op::ReadDir, [&] { return outcome(utils::read_dir_entries("toolchains", d)); },
       "could not read toolchains directory: '" + d.string() + "'"},
      {"mkdir", fault::Op::CreateDir, [&] { return outcome(utils::ensure_dir_exists("bin", root / "new", notify)); },
       "could not create bin directory: '" + (root / "new").string() + "'"},
      {"cwd", fault::Op::CurrentDir, [&] { return outcome(utils::get_current_dir()); },
       "could not locate working directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the starting state before the fault is armed, so setup is not affected by it and no
    // row depends on what an earlier one did. `create_directories` accepts a `d` that already
    // exists.
    spit(f, "old");
    fs::create_directories(d);
    // Lives for one iteration, so the next row's setup runs without it.
    fault::Scoped failing(c.op, EACCES);
    auto r = c.call();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(cause_of(r.error()), "Permission denied (os error 13)");
    EXPECT_EQ(slurp(f), "old");  // a failed write leaves the old text
    EXPECT_TRUE(fs::exists(f));
  }
}

TEST_F(FileHelpers, ReadFileWantsUtf8) {
  spit(root / "empty", "");
  EXPECT_EQ(utils::read_file("settings", root / "empty").value(), "");
  // Ends in a complete two-byte UTF-8 sequence, which must come back unchanged.
  spit(root / "text", "version = \"12\"\n\xc3\xa9");
  EXPECT_EQ(utils::read_file("settings", root / "text").value(), "version = \"12\"\n\xc3\xa9");

  // Four ways to be invalid: a byte UTF-8 does not use, a sequence cut short, an encoded surrogate
  // and an overlong form. A check of lead bytes alone would miss some of them.
  for (const char* bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
    spit(root / "bad", bad);
    auto r = utils::read_file("settings", root / "bad");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "could not read settings file: '" + (root / "bad").string() + "'");
    EXPECT_EQ(cause_of(r.error()), "stream did not contain valid UTF-8");
  }
  auto missing = utils::read_file("settings", root / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(cause_of(missing.error()), "No such file or directory (os error 2)");
}

TEST_F(FileHelpers, WritesAndRenamesReplace) {
  // Longer than the replacement, so any old text left past the new end would break the comparison.
  spit(root / "settings.toml", "a long old text that is longer than the new one");
  ASSERT_TRUE(utils::write_file("settings", root / "settings.toml", "short"));
  EXPECT_EQ(slurp(root / "settings.toml"), "short");

  spit(root / "from", "new");
  // The target already exists, so the rename must overwrite it instead of failing.
  ASSERT_TRUE(utils::rename_path("downloaded", root / "from", root / "settings.toml"));
  EXPECT_EQ(slurp(root / "settings.toml"), "new");
  EXPECT_FALSE(fs::exists(root / "from"));
}

TEST_F(FileHelpers, AssertionsHaveNoCause) {
  fs::create_directory(root / "dir");
  spit(root / "file", "");
  fs::create_directory_symlink(root / "dir", root / "dir-link");
  fs::create_symlink(root / "file", root / "file-link");
  struct Case {
    const char* name;
    bool is_dir, is_file;
  };
  // Both checks follow links: `dir-link` passes as a directory and fails as a file. `missing`
  // fails both with the same messages as a path of the wrong kind, and without a cause.
  for (const Case& c : {Case{"dir", true, false}, Case{"dir-link", true, false}, Case{"file", false, true},
                        Case{"file-link", false, true}, Case{"missing", false, false}}) {
    SCOPED_TRACE(c.name);
    fs::path p = root / c.name;
    auto d = utils::assert_is_directory(p);
    auto f = utils::assert_is_file(p);
    EXPECT_EQ(d.has_value(), c.is_dir);
    EXPECT_EQ(f.has_value(), c.is_file);
    // Holds because every existing entry in the table is a directory or a file, directly or
    // through a link.
    EXPECT_EQ(utils::path_exists(p), c.is_dir || c.is_file);
    if (!d) {
      EXPECT_EQ(d.error().message(), "not a directory: '" + p.string() + "'");
      EXPECT_EQ(d.error().cause(), nullptr);
    }
    if (!f) {
      EXPECT_EQ(f.error().message(), "not a file: '" + p.string() + "'");
      EXPECT_EQ(f.error().cause(), nullptr);
    }
  }
}

TEST_F(FileHelpers, CanonicalPathsAndOverrideKeys) {
  fs::create_directory(root / "project");
  fs::create_directory_symlink(root / "project", root / "link");
  auto notify = recorder();
  // Both the link and the trailing "." are resolved. The comparison also needs `root` itself to
  // contain no links, or the canonical result would start differently.
  EXPECT_EQ(utils::canonical_path_or_self(root / "link" / ".", notify), root / "project");
  // When resolving fails, the input path comes back unchanged and the problem is only reported
  // through the handler.
  EXPECT_EQ(utils::canonical_path_or_self(root / "missing", notify), root / "missing");
  EXPECT_EQ(seen, std::vector<std::string>{"could not canonicalize path: '" + (root / "missing").string() + "'"});

  std::vector<std::pair<std::string, NotificationLevel>> top;
  NotifyHandler handler = [&](const Notification& n) { top.emplace_back(message(n), level(n)); };
  // The key is the resolved path, so a directory reached through a link gets the same key as the
  // directory itself.
  EXPECT_EQ(utils::path_to_override_key(root / "link", handler), (root / "project").string());
  // Unlike the direct call above, a path that does not exist gives its own text as key without any
  // notification.
  EXPECT_EQ(utils::path_to_override_key(root / "gone", handler), (root / "gone").string());
  EXPECT_TRUE(top.empty());

  // An existing path that cannot be canonicalised warns through the adapter.
  fault::Scoped failing(fault::Op::Canonical, EACCES);
  EXPECT_EQ(utils::path_to_override_key(root / "link", handler), (root / "link").string());
  // A count of one also confirms that the two earlier key lookups added nothing.
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].first, "could not canonicalize path: '" + (root / "link").string() + "'");
  EXPECT_EQ(top[0].second, NotificationLevel::Warn);
}

TEST_F(FileHelpers, UserHomeDir) {
  env.set("HOME", "/home/someone");
  env.unset("USERPROFILE");
  EXPECT_EQ(utils::user_home_dir(), fs::path("/home/someone"));
  // Being set is what counts, not having content: an empty `USERPROFILE` still wins over `HOME`
  // and gives an empty path.
  env.set("USERPROFILE", "");
  EXPECT_EQ(utils::user_home_dir(), fs::path(""));
  env.set("USERPROFILE", "/profile");
  EXPECT_EQ(utils::user_home_dir(), fs::path("/profile"));
}

TEST_F(FileHelpers, CurrentDir) { EXPECT_EQ(utils::get_current_dir().value(), fs::current_path()); }

TEST(ParseUrl, FailuresQuoteTheTextAndKeepTheParserError) {
  auto url = utils::parse_url("HTTPS://Static.Example.ORG/dist/channel.toml");
  ASSERT_TRUE(url);
  // The host is compared in lower case although the input mixes cases.
  EXPECT_EQ(url->host(), "static.example.org");
  EXPECT_EQ(utils::parse_url("file:///srv/dist/a.toml")->to_file_path(), fs::path("/srv/dist/a.toml"));

  auto bad = utils::parse_url("not a url");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to parse url: not a url");
  // An assertion rather than an expectation, because the next line dereferences the pointer. The
  // parser's wording is not pinned, only that there is some.
  ASSERT_NE(bad.error().cause(), nullptr);
  EXPECT_FALSE(bad.error().cause()->message().empty());
}

}  // namespace
