// `vizadi default <name>` whose reader has gone: the default is stored and
// the command ends well, as a listing does.
#include <string>

#include "tests/cli/handlers/handler_world.h"

namespace handler_tests {
namespace {

class DefaultPipe : public HandlerTest {};

TEST_F(DefaultPipe, AClosedPipeEndsTheCommandWell) {
  publish(stable_channel());
  const fs::path project = runner.root() / "project";
  fs::create_directories(project);
  link_custom("mine");
  ok({"override", "set", "mine", "--path", project.string()});

  // Stable is installed first, so its summary comes well after the reader
  // has gone at the first line on standard error.
  auto r = run({.args = {"default", "stable"}, .cwd = project, .stdout_limit = 0});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with("info: default toolchain set to '" + STABLE +
                              "'\ninfo: note that the toolchain 'mine' is currently in use (directory override for '" +
                              project.string() + "')\n"))
      << r.err;
  EXPECT_EQ(vizadi({"default"}).out, STABLE + " (default)\n");
}

}  // namespace
}  // namespace handler_tests
