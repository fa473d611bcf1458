// What a tool inherits from a run that downloaded first: the descriptors its
// caller passed on, and nothing of the back end's (kept connections,
// libcurl's own socket pair).
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tests/cli/handlers/handler_world.h"
#include "tests/support/http_server.h"
#include "tests/support/test_ca.h"

namespace handler_tests {
namespace {

using test_support::HttpServer;

class ToolDescriptorsTest : public HandlerTest {
 protected:
  // The toolchain's compiler lists what it inherited.
  static test_support::MockChannel listing_channel() {
    return test_support::mock_toolchain("stable", "2024-05-01", HOST,
                                        {{"bin/velkc.exe", "#!/bin/sh\nexec '" LIST_DESCRIPTORS "'\n", 0755}});
  }
  // Publishes the channel on the server from a folder of its own.
  void serve(HttpServer& server, const std::string& name) const {
    const fs::path root = server_root / name;
    test_support::write_mock_channel(root, listing_channel(), server.url(""));
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file())
        server.serve("/" + fs::relative(entry.path(), root).generic_string(), {.body_file = entry.path()});
  }
};

TEST_F(ToolDescriptorsTest, ATreeInstalledFirstPassesOnOnlyWhatTheCallerGave) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const std::string expected = "0 1 2 " + std::to_string(pipe_fds[0]) + "\n";
  const fs::path project = runner.root() / "project";
  test_files::put(project / "velk-toolchain", "stable\n");
  HttpServer plain, tls({.tls = true});
  serve(plain, "plain");
  serve(tls, "tls");

  struct Case {
    const char* name;
    test_support::Run run;
  } cases[] = {
      {"run --install", {.args = {"run", "--install", "stable", "velkc"}}},
      {"a proxy", {.name = "velkc", .cwd = project}},
  };
  for (const auto& c : cases)
    for (HttpServer* server : {&plain, &tls})
      for (bool curl : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (curl ? ", libcurl, " : ", HTTP client, ") + server->url(""));
        fs::remove_all(toolchain_dir(STABLE));
        fs::remove_all(runner.vizadi_home() / "update-hashes");
        test_support::Run r = c.run;
        r.pass_on = {pipe_fds[0]};
        r.env["VIZADI_DIST_SERVER"] = server->url("");
        r.env["SSL_CERT_FILE"] = test_support::TestCa::shared().ca_file().string();
        if (curl) r.env["VIZADI_USE_CURL"] = "";
        auto result = run(r);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.err.find("installing component 'velkc'"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, expected);
      }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace handler_tests
