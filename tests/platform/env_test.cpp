/*
 * Checks that the home, current and temporary directory lookups follow the environment with their
 * fallbacks, by changing variables through a scoped environment and comparing the paths that come
 * back.
 */
#include "platform/env.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/fault.h"
#include "tests/support/scoped_env.h"

namespace {

TEST(PlatformEnv, ProfileDirIsHomeElseThePasswordDatabase) {
  test_support::ScopedEnv env;
  env.set("HOME", "/somewhere/home");
  EXPECT_EQ(platform::profile_dir(), std::filesystem::path("/somewhere/home"));

  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  // An empty HOME counts as no HOME, so both rounds expect the password database's directory and
  // not an empty path.
  for (bool set_empty : {false, true}) {
    if (set_empty)
      env.set("HOME", "");
    else
      env.unset("HOME");
    EXPECT_EQ(platform::profile_dir(), std::filesystem::path(pw->pw_dir));
  }
}

TEST(PlatformEnv, CurrentDirAndItsInjectedFailure) {
  EXPECT_EQ(platform::current_dir().value(), std::filesystem::current_path());
  platform::fault::Scoped failing(platform::fault::Op::CurrentDir, ENOENT);
  EXPECT_EQ(platform::current_dir().error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(platform::current_dir());  // only the next call fails
}

TEST(PlatformEnv, TempDirIsTmpdirElseTmp) {
  test_support::ScopedEnv env;
  // A relative TMPDIR comes back as it stands, not made absolute.
  env.set("TMPDIR", "relative/tmp");
  EXPECT_EQ(platform::temp_dir(), std::filesystem::path("relative/tmp"));
  env.set("TMPDIR", "");
  EXPECT_EQ(platform::temp_dir(), std::filesystem::path("/tmp"));
  env.unset("TMPDIR");
  EXPECT_EQ(platform::temp_dir(), std::filesystem::path("/tmp"));
}

}  // namespace
