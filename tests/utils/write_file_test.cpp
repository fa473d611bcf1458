// A whole-file write whose new text waits elsewhere until it is renamed
// into place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/utils/utils.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vizadi;

// The new text waits in the folder given, or beside the file where it
// cannot: a folder that is gone, or one on another file system (in memory
// here, where the machine has one). Nothing is left in either place.
TEST(WriteFile, TheNewTextWaitsInTheFolderGivenOrBesideTheFile) {
  test_support::ScopedEnv env;
  const fs::path memory = test_support::make_temp_dir("vizadi-scratch-", test_support::memory_scratch_dir());
  const fs::path file = env.root() / "home" / "settings.toml";
  test_files::put(file, "old");
  for (const fs::path& scratch : {env.root() / "scratch", env.root() / "gone", memory}) {
    SCOPED_TRACE(scratch);
    fs::create_directories(env.root() / "scratch");
    ASSERT_TRUE(utils::write_file("settings", file, "new " + scratch.string(), scratch));
    EXPECT_EQ(test_files::slurp(file), "new " + scratch.string());
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(!fs::exists(scratch) || fs::is_empty(scratch));
  }
  fs::remove_all(memory);
}

}  // namespace
