// show and show active-toolchain end to end.
#include <string>
#include <vector>

#include "tests/cli/handlers/handler_world.h"

namespace handler_tests {
namespace {

// Checks the whole text of show, and of its active-toolchain form, for worlds that grow from one
// linked toolchain to an installed one with two targets. The default comes from the settings file
// and an override from VIZADI_TOOLCHAIN. Expected reports are put together from the constants and
// header() below.
class ShowTest : public HandlerTest {};

const std::string DEFAULT_HOST = "Default host: " + HOST + "\n\n";
const std::string VERSION = "velkc 1.0.0 (mock)\n";

// The underline is as long as the title: "active toolchain" has 16 characters and gives 16 + 16 +
// 3 newlines = 35.
std::string header(const std::string& title) { return title + "\n" + std::string(title.size(), '-') + "\n\n"; }

TEST_F(ShowTest, OneSectionHasNoHeader) {
  link_custom("mine");
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    std::string settings;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, "default_toolchain = \"mine\"\n", DEFAULT_HOST + "mine (default)\n" + VERSION},
      {{{"VIZADI_TOOLCHAIN", "mine"}},
       "",
       DEFAULT_HOST + "mine (environment override by VIZADI_TOOLCHAIN)\n" + VERSION},
      // The failure to find it is part of the report.
      {{{"VIZADI_TOOLCHAIN", "nothere"}},
       "",
       DEFAULT_HOST + "(error: override toolchain 'nothere' is not installed)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // Each case replaces the settings of the one before, so in the later two the environment alone
    // names a toolchain.
    set_settings(c.settings);
    auto r = run({.args = {"show"}, .env = c.env});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(ShowTest, EverySection) {
  install_default(std_channel());
  // A second target and, below, a second toolchain are what bring up the sections that the test
  // above does not get.
  ok({"target", "add", OTHER});
  link_custom("mine");
  auto r = vizadi({"show"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, DEFAULT_HOST +                                                                         //
                       header("installed toolchains") + STABLE + " (default)\nmine\n\n" +                 //
                       header("installed targets for active toolchain") + HOST + "\n" + OTHER + "\n\n" +  //
                       header("active toolchain") + STABLE + " (default)\n" + VERSION + "\n");
  // The title has 38 characters, so this pins the length of the underline without relying on
  // header() alone.
  EXPECT_EQ(header("installed targets for active toolchain").size(), 2 * 38 + 3);

  // Two toolchains and no default: the list cannot be marked.
  set_settings("");
  r = vizadi({"show"});
  EXPECT_EQ(r.exit_code, 1);
  // The report is written as it goes: what came before the failure, even the header of the
  // unfinished list, has already been printed.
  EXPECT_EQ(r.out, DEFAULT_HOST + header("installed toolchains"));
  EXPECT_EQ(r.err, "error: no default toolchain configured\n");
}

TEST_F(ShowTest, ActiveToolchain) {
  // Having no active toolchain is not an error here; nothing is printed.
  auto r = vizadi({"show", "active-toolchain"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  link_custom("mine");
  set_settings("default_toolchain = \"mine\"\n");
  EXPECT_EQ(vizadi({"show", "active-toolchain"}).out, "mine (default)\n");
  // The same missing override that show reports with status 0 is a failure here.
  r = run({.args = {"show", "active-toolchain"}, .env = {{"VIZADI_TOOLCHAIN", "nothere"}}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: override toolchain 'nothere' is not installed\n")) << r.err;
}

}  // namespace
}  // namespace handler_tests
