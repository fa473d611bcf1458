// A run's own folder of temporaries: where its items go, what its first
// item clears out of the root, and that it goes with the run.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/held_dir.h"
#include "src/temp.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vizadi;
using test_files::put;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class RunFolderTest : public ::testing::Test {
 protected:
  RunFolderTest() {
    cfg.emplace(temp::Cfg{root, "", [this](const TempNotification& n) { seen.push_back(message(n)); },
                          std::make_shared<temp::RunFolder>()});
  }

  test_support::ScopedEnv env;
  fs::path root = env.root() / "tmp";
  std::vector<std::string> seen;
  std::optional<temp::Cfg> cfg;  // the run: released, it ends
};

// Every item goes into the one folder of the run, made and announced with
// the first item; the folder goes, with what is left in it, when the run
// ends.
TEST_F(RunFolderTest, ItemsGoIntoTheRunsFolderWhichGoesWithTheRun) {
  fs::path run;
  {
    auto file = temp::new_temp_file(*cfg, ".toml");
    ASSERT_TRUE(file);
    auto dir = temp::new_temp_dir(*cfg);
    ASSERT_TRUE(dir);
    run = file->path().parent_path();
    EXPECT_EQ(run.parent_path(), root);
    EXPECT_EQ(run.extension(), ".run");
    EXPECT_EQ(run.stem().string().size(), 16u);
    EXPECT_EQ(dir->path().parent_path(), run);
    EXPECT_EQ(temp::scratch_dir(*cfg), run);
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "creating temp root: " + root.string(), "creating temp directory: " + run.string(),
                  "creating temp file: " + file->path().string(), "creating temp directory: " + dir->path().string()}));
    put(run / "left-behind", "");
    std::move(*dir).keep();
  }
  EXPECT_TRUE(fs::exists(run / "left-behind"));
  cfg.reset();
  EXPECT_EQ(names_in(root), std::set<std::string>{});
}

// The run's first item removes the folders of dead runs and the loose
// items of older ones; a live run's folder, transactions, locks and
// anything else stay.
TEST_F(RunFolderTest, TheFirstItemClearsWhatDeadRunsLeft) {
  const std::set<std::string> kept = {"livelivelivelive.run",
                                      "0123456789abcdef.tx",
                                      "0123456789abcdef.lock",
                                      std::string(64, 'a') + ".lock",
                                      "settings.lock",
                                      "notes.txt",
                                      "short_file",
                                      "a.run"};
  for (const auto& name : kept)
    if (name.ends_with(".tx") || name.ends_with(".run"))
      fs::create_directories(root / name);
    else
      put(root / name, "");
  put(root / "0123456789abcdef.tx" / "b1", "backup");
  fs::remove(root / "livelivelivelive.run");
  auto live = platform::make_held_dir(root / "livelivelivelive.run");
  ASSERT_TRUE(live);
  put(root / "deaddeaddeaddead.run" / "x_dir" / "file", "");
  put(root / "oldoldoldoldold1_file.toml", "");
  put(root / "oldoldoldoldold2_file", "");
  put(root / "oldoldoldoldold3_dir" / "inner", "");

  auto file = temp::new_temp_file(*cfg, "");
  ASSERT_TRUE(file);
  std::set<std::string> want = kept;
  want.insert(file->path().parent_path().filename().string());
  EXPECT_EQ(names_in(root), want);
  EXPECT_TRUE(fs::exists(root / "0123456789abcdef.tx" / "b1"));

  // Only the first: a run that died meanwhile waits for the next run.
  put(root / "deaddeaddeaddead.run" / "again", "");
  ASSERT_TRUE(temp::new_temp_dir(*cfg));
  EXPECT_TRUE(fs::exists(root / "deaddeaddeaddead.run"));
}

}  // namespace
