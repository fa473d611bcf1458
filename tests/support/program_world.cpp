/*
 * Gives each run of the built program one shared set of variables and feeds it a mock distribution
 * written to disk. The constructor fills `env`, and the helpers that start the program all go
 * through run(), which merges it in. Publishing writes below `server_root`; over HTTP the file
 * contents are then copied into the server's script, so later changes on disk need another
 * serve_published().
 */
#include "tests/support/program_world.h"

#include <utility>

#include "src/dist/names.h"
#include "tests/support/text_files.h"

namespace test_support {

namespace fs = std::filesystem;

// Members are initialised in the header's order: `server_root` needs `runner`, and `server_url`
// needs both `http_server` and `server_root`.
ProgramWorld::ProgramWorld(const WorldOptions& options)
    : host(options.host.value_or(std::string(vizadi::dist::BUILD_TRIPLE))),
      runner(options.base),
      http_server(options.http ? std::make_unique<HttpServer>() : nullptr),
      server_url(http_server ? http_server->url("") : "file://" + server_root.string()) {
  env["VIZADI_DIST_SERVER"] = server_url;
  if (options.host) env["VIZADI_OVERRIDE_HOST_TRIPLE"] = *options.host;
  if (options.path) env["PATH"] = *options.path;
  if (options.settings) set_settings("");
}

RunResult ProgramWorld::run(test_support::Run r) const {
  // try_emplace keeps a name the run already has, even one set to nullopt, so a test can still
  // unset PATH for one run.
  for (const auto& [name, value] : env) r.env.try_emplace(name, value);
  return runner.run(r);
}

RunResult ProgramWorld::vizadi(Words args, std::optional<fs::path> cwd) const {
  return run({.args = std::move(args), .cwd = std::move(cwd)});
}

void ProgramWorld::ok(const Words& args) const {
  auto r = vizadi(args);
  // A failure is recorded, but the test goes on.
  EXPECT_EQ(r.exit_code, 0) << args.front() << ": " << r.err;
}

std::vector<RunResult> ProgramWorld::together(const std::vector<test_support::Run>& runs) const {
  return all_at_once(runs, [this](const test_support::Run& r) { return run(r); });
}

fs::path ProgramWorld::toolchain_dir(const std::string& name) const {
  return runner.vizadi_home() / "toolchains" / name;
}

fs::path ProgramWorld::settings_file() const { return runner.vizadi_home() / "settings.toml"; }

void ProgramWorld::set_settings(const std::string& lines) const {
  // The version comes first: after a table header in `lines` it would become that table's key.
  test_files::put(settings_file(), "version = \"12\"\n" + lines);
}

fs::path ProgramWorld::put_tool(const std::string& toolchain, const std::string& file,
                                const std::string& script) const {
  const fs::path path = toolchain_dir(toolchain) / "bin" / file;
  test_files::put(path, script);
  fs::permissions(path, fs::perms(0755));
  return path;
}

MockChannel ProgramWorld::compiler_channel(const std::string& velkc, std::string name, std::string date) const {
  return mock_toolchain(std::move(name), std::move(date), host, {{"bin/velkc.exe", velkc, 0755}});
}

void ProgramWorld::publish(const MockChannel& channel) const {
  write_mock_channel(server_root, channel, server_url);
  if (http_server) serve_published();
}

void ProgramWorld::serve_published(const std::function<void(const std::string& path, Response&)>& shape) const {
  // Needs `http_server`, which is null without WorldOptions::http. The file dist/a.toml below the
  // root is served as "/dist/a.toml".
  for (const auto& entry : fs::recursive_directory_iterator(server_root)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + fs::relative(entry.path(), server_root).generic_string();
    Response response{.body = test_files::slurp(entry.path())};
    if (shape) shape(path, response);
    http_server->serve(path, response);
  }
}

void ProgramWorld::install_default(const MockChannel& channel) const {
  publish(channel);
  ok({"default", channel.name});
}

}  // namespace test_support
