// A tool that its toolchain lacks is looked for on PATH folder by folder,
// "<name>.exe" then "<name>" in each folder before the next, by `run` and
// by the proxy alike.
#include <string>
#include <vector>

#include "tests/cli/handlers/handler_world.h"

namespace handler_tests {
namespace {

using test_files::put;

class PathSearchTest : public HandlerTest {
 protected:
  // A script at `path` that prints `says`.
  void tool(const fs::path& path, const std::string& says) const {
    put(path, "#!/bin/sh\necho " + says + "\n");
    fs::permissions(path, fs::perms(0755));
  }
};

TEST_F(PathSearchTest, AnEarlierFolderWinsOverALaterSuffixedName) {
  link_custom("dev");
  set_settings("default_toolchain = \"dev\"\n");
  const fs::path early = runner.root() / "usr-bin", late = runner.root() / "later";
  for (const std::string name : {"cat", "velkdoc"}) {
    tool(early / name, "early");
    tool(late / (name + ".exe"), "late");
  }
  // Both names in one folder: the suffixed one first.
  const fs::path both = runner.root() / "both";
  tool(both / "pick.exe", "suffixed");
  tool(both / "pick", "plain");

  const std::string path = early.string() + ":" + late.string() + ":" + both.string() + ":/usr/bin:/bin";
  struct Case {
    std::string name;
    Words args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"vizadi", {"run", "dev", "cat"}, "early\n"},
      {"vizadi", {"run", "dev", "cat.exe"}, "early\n"},
      {"vizadi", {"run", "dev", "pick"}, "suffixed\n"},
      // The proxy of a tool that the toolchain lacks.
      {"velkdoc", {}, "early\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + (c.args.empty() ? "" : c.args.back()));
    auto r = run({.name = c.name, .args = c.args, .env = {{"PATH", path}}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace handler_tests
