#pragma once
// The world an end-to-end test runs the built program in: the runner's
// temporary root with every home in it, the variables every run gets, a
// mock distribution published below the root and reached through a file:
// URL or, when asked, a loopback HTTP server, and the steps many tests
// begin with (the settings file, a toolchain made by hand or installed).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/mock_dist.h"
#include "tests/support/runner.h"

namespace test_support {

using Words = std::vector<std::string>;

struct WorldOptions {
  // Where the root is made (memory_scratch_dir() for runs that flush many
  // files).
  std::filesystem::path base = std::filesystem::temp_directory_path();
  // The host triple every run takes for its own; none: the build's, as the
  // program detects it.
  std::optional<std::string> host = std::nullopt;
  // PATH of every run, for the commands of the tools' scripts; none: unset.
  std::optional<std::string> path = "/usr/bin:/bin";
  // The settings file of the current version from the start; false: a
  // machine the program has never run on.
  bool settings = true;
  // The distribution served over HTTP on the loopback rather than read
  // through a file: URL.
  bool http = false;
};

class ProgramWorld : public ::testing::Test {
 protected:
  ProgramWorld() : ProgramWorld(WorldOptions{}) {}
  explicit ProgramWorld(const WorldOptions& options);

  // The built program under `r.name`, with `env` below the run's own
  // variables. (Run is qualified: inside a fixture it names the test's own
  // method.)
  RunResult run(test_support::Run r) const;
  RunResult vizadi(Words args, std::optional<std::filesystem::path> cwd = std::nullopt) const;
  // Runs a command that must succeed.
  void ok(const Words& args) const;
  // Starts the runs all at once; their results in their order.
  std::vector<RunResult> together(const std::vector<test_support::Run>& runs) const;

  std::filesystem::path toolchain_dir(const std::string& name) const;
  std::filesystem::path settings_file() const;
  // The settings file: the current version and these TOML lines.
  void set_settings(const std::string& lines) const;
  // A toolchain made by hand: `script` as the executable
  // <toolchain>/bin/<file>, whose path comes back.
  std::filesystem::path put_tool(const std::string& toolchain, const std::string& file,
                                 const std::string& script) const;

  // A channel for `host` whose compiler is the script `velkc`.
  MockChannel compiler_channel(const std::string& velkc, std::string name = "stable",
                               std::string date = "2024-05-01") const;
  // Writes the channel below `server_root`; over HTTP, then serves every
  // file there.
  void publish(const MockChannel& channel) const;
  // Over HTTP: serves every file below `server_root` as it is now, each
  // answer as `shape` leaves it.
  void serve_published(const std::function<void(const std::string& path, Response&)>& shape = {}) const;
  // Publishes the channel and makes it the default toolchain, which
  // installs it.
  void install_default(const MockChannel& channel) const;

  const std::string host;
  Runner runner;
  std::filesystem::path server_root = runner.root() / "server";
  std::unique_ptr<HttpServer> http_server;  // with WorldOptions::http
  std::string server_url;                   // what VIZADI_DIST_SERVER names
  // Every run's variables over the runner's own; a run's own win.
  std::map<std::string, std::optional<std::string>> env;
};

}  // namespace test_support
