// How the installer's closing text names a tolva home given in other
// spellings of the usual one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/cli/self/installer_texts.h"
#include "tests/cli/fake_terminal.h"
#include "tests/cli/self/self_fixture.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using testing::shown_markdown;

// Runs the installer under several spellings of `TOLVA_HOME` and `USERPROFILE` and compares its
// whole output with the closing text built for the expected directory name. The runs share one
// home, so later cases install over what earlier ones left.
class DisplayTolvaHome : public testing::SelfTest {};

TEST_F(DisplayTolvaHome, DotsAndATrailingSeparatorDoNotCountButParentsDo) {
  const std::string home = runner.home().string();
  struct Case {
    std::string tolva_home;
    std::string user_home;
    std::string shown;
  };
  const std::string usual = "%USERPROFILE%\\.tolva";
  // The first six differ from the usual path only by `.`, repeated or trailing separators. The
  // last two contain `..` and are shown exactly as given.
  const std::vector<Case> cases = {
      {home + "/.tolva", home, usual},
      {home + "/.tolva/", home, usual},
      {home + "/./.tolva", home, usual},
      {home + "//.tolva/./", home, usual},
      {home + "/.tolva", home + "/", usual},
      {home + "/.tolva", home + "/.", usual},
      {home + "/x/../.tolva", home, home + "/x/../.tolva"},
      {home + "/.tolva/..", home, home + "/.tolva/.."},
  };
  // `x/..` resolves on disk only while `x` exists.
  fs::create_directories(runner.home() / "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tolva_home + " in " + c.user_home);
    auto r = init({.args = {"-y", "--default-toolchain", "none", "--no-modify-path"},
                   .env = {{"TOLVA_HOME", c.tolva_home}, {"USERPROFILE", c.user_home}}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "\n" + shown_markdown(closing_text(c.shown, true)));
  }
}

}  // namespace
}  // namespace vizadi::cli
