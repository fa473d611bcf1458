/*
 * Checks that a held directory cannot be taken a second time until its holder is destroyed, that a
 * spawned program does not inherit the hold, and that links and missing names are refused.
 */
#include "platform/held_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/platform/child_fds.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;

// A held directory is nobody else's to take, in this process as in
// another; once its holder is gone it is.
TEST(HeldDir, HeldUntilItsHolderGoes) {
  test_support::ScopedEnv env;
  const fs::path dir = env.root() / "run";
  std::optional<platform::HeldDir> held;
  {
    auto made = platform::make_held_dir(dir);
    ASSERT_TRUE(made) << made.error().message();
    // Moved out of the inner block, so the hold must survive the move and the end of the object it
    // came from.
    held = std::move(*made);
  }
  EXPECT_TRUE(fs::is_directory(dir));
  const std::string fds = platform_tests::descriptors_of_a_child();
  EXPECT_NE(fds.find("/dev/"), std::string::npos) << fds;  // the listing worked
  EXPECT_EQ(fds.find(dir.string()), std::string::npos) << "a spawned program holds it too: " << fds;
  EXPECT_EQ(platform::make_held_dir(dir).error(), std::errc::file_exists);
  auto taken = platform::hold_unheld_dir(dir);
  // Two answers are nested here: the outer one says that the attempt itself worked, the inner one
  // whether the directory was obtained.
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);

  held.reset();
  taken = platform::hold_unheld_dir(dir);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(*taken);
  // "taken" still has the directory, so even the same process is turned away.
  auto again = platform::hold_unheld_dir(dir);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(HeldDir, ALinkIsNeverTaken) {
  test_support::ScopedEnv env;
  fs::create_directory(env.root() / "target");
  fs::create_directory_symlink(env.root() / "target", env.root() / "link");
  EXPECT_FALSE(platform::hold_unheld_dir(env.root() / "link"));
  EXPECT_FALSE(platform::hold_unheld_dir(env.root() / "missing"));
}

}  // namespace
