// A URL that cannot be parsed is shown as every other message shows a URL:
// without its user name and password.
#include <string>
#include <vector>

#include "tests/cli/handlers/handler_world.h"

namespace handler_tests {
namespace {

using test_files::put;

class UrlMessageTest : public HandlerTest {};

TEST_F(UrlMessageTest, AnUnparsableUrlIsShownWithoutItsCredentials) {
  // Self-installed, as far as the update looks.
  put(runner.tolva_home() / "bin/vizadi.exe", "the program");
  struct Case {
    std::string variable;
    Words args;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"VIZADI_DIST_SERVER",
       {"install", "stable", "--no-self-update"},
       "error: failed to parse url: http://bad host/dist/channel-velk-stable.toml.sha256\n"},
      {"VIZADI_UPDATE_ROOT", {"self", "update"}, "error: failed to parse url: http://bad host/release-stable.toml\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    auto r = run({.args = c.args, .env = {{c.variable, "http://user:sekret@bad host"}}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("sekret"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("user"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace handler_tests
