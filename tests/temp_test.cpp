/*
 * Tests the temporary files and directories of src/temp.h: their names, their announcements, their
 * deletion on release and the errors when creation fails. The fixture points a config at a root
 * that does not exist yet and records the text and level of the notifications, so a test can
 * compare the sequence of messages with what is on disk. Failures that a file system does not give
 * on demand are injected through platform::fault, for a limited stretch of the test.
 */
#include "src/temp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;
using namespace vizadi;

// 26 letters, 10 digits and the underscore, 37 characters in all.
const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";

// 16 characters of the alphabet, then exactly the suffix.
bool named(const fs::path& path, const std::string& suffix) {
  std::string name = path.filename().string();
  // The search finds the first character outside the alphabet. In a name ending in "_file.toml"
  // that is the dot at index 21; in one ending in "_file" there is none, and npos also counts as
  // at least 16.
  return name.size() == 16 + suffix.size() && name.ends_with(suffix) && name.find_first_not_of(alphabet) >= 16;
}

struct Seen {
  std::string text;
  NotificationLevel level;
  bool operator==(const Seen&) const = default;
};

class TempFiles : public ::testing::Test {
 protected:
  TempFiles() {
    // Neither "home" nor "tmp" exists at this point, so the first item has to make both.
    cfg.root_directory = env.root() / "home" / "tmp";
    cfg.dist_server = "https://dist.example.org";
    // The handler writes to the fixture through this. The items are locals of a test body, so they
    // are released, and announce it, while the fixture still stands.
    cfg.notify_handler = [this](const TempNotification& n) { seen.push_back({message(n), level(n)}); };
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.text);
    return out;
  }
  // Declared first and so destroyed last: the temporary root outlives the other members.
  test_support::ScopedEnv env;
  temp::Cfg cfg;
  std::vector<Seen> seen;
};

TEST_F(TempFiles, NamesAndTheLazyRoot) {
  // Filling in the config touches nothing on disk; the root comes with the first item.
  EXPECT_FALSE(fs::exists(cfg.root_directory));
  auto file = temp::new_temp_file(cfg, ".toml");
  ASSERT_TRUE(file);
  auto plain = temp::new_temp_file(cfg, "");
  ASSERT_TRUE(plain);
  auto dir = temp::new_temp_dir(cfg);
  ASSERT_TRUE(dir);

  EXPECT_EQ(file->path().parent_path(), cfg.root_directory);
  EXPECT_TRUE(named(file->path(), "_file.toml")) << file->path();
  EXPECT_TRUE(named(plain->path(), "_file")) << plain->path();
  EXPECT_TRUE(named(dir->path(), "_dir")) << dir->path();
  EXPECT_TRUE(fs::is_regular_file(file->path()));
  EXPECT_EQ(fs::file_size(file->path()), 0u);
  EXPECT_TRUE(fs::is_directory(dir->path()));

  // The root is announced once, before the first item only.
  const std::string root = cfg.root_directory.string();
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "creating temp root: " + root,
                         "creating temp file: " + file->path().string(),
                         "creating temp file: " + plain->path().string(),
                         "creating temp directory: " + dir->path().string(),
                     }));
  for (const auto& s : seen) EXPECT_EQ(s.level, NotificationLevel::Verbose);
}

// Releasing deletes the file and the whole tree of the directory; a
// deletion that fails (a file locked by another process) is only a warning.
TEST_F(TempFiles, ReleaseDeletesAndAnnounces) {
  struct Case {
    int error;  // injected into every deletion; 0 for none
    const char* file_text;
    const char* dir_text;
    NotificationLevel level;
  };
  for (const Case& c :
       {Case{0, "deleted temp file: ", "deleted temp directory: ", NotificationLevel::Verbose},
        Case{EBUSY, "could not delete temp file: ", "could not delete temp directory: ", NotificationLevel::Warn}}) {
    SCOPED_TRACE(c.error);
    fs::path file_path, dir_path;
    {
      auto file = temp::new_temp_file(cfg, ".tar.gz");
      auto dir = temp::new_temp_dir(cfg);
      ASSERT_TRUE(file && dir);
      file_path = file->path();
      dir_path = dir->path();
      fs::create_directories(dir_path / "a" / "b");
      std::ofstream(dir_path / "a" / "b" / "f") << "x";
      // Drops the creation messages, so that only the two releases are compared below.
      seen.clear();
      // The directory goes first and stops at its file "f"; then the file.
      if (c.error != 0) fault::fail_next(fault::Op::RemoveFile, c.error, 2);
    }
    // The deletions run at the closing brace above, so the fault must stay armed until then.
    fault::clear();
    // Locals are destroyed in reverse order of declaration, which is why the directory's message
    // is expected before the file's.
    EXPECT_EQ(seen, (std::vector<Seen>{{c.dir_text + dir_path.string(), c.level},
                                       {c.file_text + file_path.string(), c.level}}));
    EXPECT_EQ(fs::exists(file_path), c.error != 0);
    EXPECT_EQ(fs::exists(dir_path), c.error != 0);
  }
  EXPECT_TRUE(fs::is_directory(cfg.root_directory));  // the root itself stays
}

TEST_F(TempFiles, AMovedItemIsNotDeletedTwice) {
  std::optional<temp::File> outer;
  {
    auto file = temp::new_temp_file(cfg, "");
    ASSERT_TRUE(file);
    // From here outer owns the file. The emptied local is still destroyed at the closing brace,
    // and must then neither delete nor announce anything.
    outer.emplace(std::move(*file));
    seen.clear();
  }
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(fs::exists(outer->path()));

  // Moved away by its user (into a cache): nothing to delete, nothing said.
  fs::rename(outer->path(), env.root() / "kept");
  outer.reset();
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(fs::exists(env.root() / "kept"));
}

TEST_F(TempFiles, ANameTakenInBetweenIsDrawnAgain) {
  // The exclusive creation finds the first name taken.
  fault::Scoped taken(fault::Op::Open, EEXIST);
  auto file = temp::new_temp_file(cfg, "");
  ASSERT_TRUE(file);
  ASSERT_EQ(seen.size(), 3u);  // root, the taken name, the one used
  // A name is announced before it is tried, so the refused one leaves a message too, and the
  // second draw must differ from it.
  EXPECT_NE(seen[1].text, seen[2].text);
  EXPECT_EQ(seen[2].text, "creating temp file: " + file->path().string());

  fault::Scoped taken_dir(fault::Op::CreateDir, EEXIST, 1, 0);
  auto dir = temp::new_temp_dir(cfg);
  ASSERT_TRUE(dir);
  EXPECT_EQ(seen.back().text, "creating temp directory: " + dir->path().string());
  // Three messages from before and two tries for the directory; the root exists by now and is not
  // announced again.
  EXPECT_EQ(seen.size(), 5u);
}

TEST_F(TempFiles, CreationFailures) {
  {
    fault::Scoped denied(fault::Op::Open, EACCES);
    auto file = temp::new_temp_file(cfg, "");
    ASSERT_FALSE(file);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, "creating temp file: " + file.error().path().string());
    // Moving empties file.error(), so its path had to be compared before this. The conversion to
    // the general Error must keep both message and cause.
    Error e(std::move(file.error()));
    // The name is random, so the expected path is cut out of the announcement.
    EXPECT_EQ(e.message(),
              "could not create temp file: " + seen[1].text.substr(std::string("creating temp file: ").size()));
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->message(), "Permission denied (os error 13)");
  }
  {
    fault::Scoped denied(fault::Op::CreateDir, EACCES, 1, 0);
    auto dir = temp::new_temp_dir(cfg);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message(), "could not create temp directory: " + dir.error().path().string());
  }
  // A root that exists as a plain file cannot be made; nothing else is tried.
  fs::remove_all(cfg.root_directory);
  // "home" is still there, so a plain file can take the place of "tmp".
  std::ofstream(cfg.root_directory) << "";
  seen.clear();
  auto file = temp::new_temp_file(cfg, "");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "could not create temp root: " + cfg.root_directory.string());
  EXPECT_EQ(file.error().cause()->message(), "File exists (os error 17)");
  EXPECT_EQ(texts(), std::vector<std::string>{"creating temp root: " + cfg.root_directory.string()});
}

TEST_F(TempFiles, DebugForms) {
  auto file = temp::new_temp_file(cfg, "");
  ASSERT_TRUE(file);
  // The handler shows as a fixed "..."; dist_server is set by the fixture but is not part of this
  // form.
  const std::string cfg_form =
      "Cfg { root_directory: \"" + cfg.root_directory.string() + "\", notify_handler: \"...\" }";
  EXPECT_EQ(cfg.debug(), cfg_form);
  EXPECT_EQ(file->debug(), "File { cfg: " + cfg_form + ", path: \"" + file->path().string() + "\" }");
}

TEST(RandomName, SixteenCharactersFromTheWholeAlphabet) {
  // 2000 names give 32000 draws from 37 characters, some 860 for each if they are evenly spread,
  // so a character that never turns up means it cannot be drawn.
  std::set<char> used;
  for (int i = 0; i < 2000; ++i) {
    std::string name = temp::random_name();
    ASSERT_EQ(name.size(), 16u);
    for (char c : name) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << name;
      used.insert(c);
    }
  }
  EXPECT_EQ(used.size(), alphabet.size());  // the last character ("_") included
}

}  // namespace
