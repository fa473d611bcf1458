#pragma once
// What the install benchmarks share: our install of the channel "stable"
// from a loopback server into an empty prefix, and the same work done by
// standard tools.
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/dist/dist.h"
#include "tests/support/http_server.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A package file of the channel: its path on the server and its checksum.
struct ServedPackage {
  std::string path;
  std::string sha256;
};

// Every package fetched, flushed to disk as our downloads are, checked and
// unpacked, one after the other: `curl`, `sync`, `sha256sum`, `xz -dc | tar -x`.
inline double reference_install(const fs::path& work, const test_support::HttpServer& server,
                                const std::vector<ServedPackage>& packages) {
  std::string script = "set -e\n";
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const std::string file = (work / ("p" + std::to_string(i) + ".tar.xz")).string();
    const fs::path dest = work / "unpacked" / std::to_string(i);
    fs::create_directories(dest);
    script += "curl -sSf -o '" + file + "' '" + server.url(packages[i].path) + "'\n";
    script += "sync '" + file + "'\n";
    script += "echo '" + packages[i].sha256 + "  " + file + "' | sha256sum -c --status -\n";
    script += "xz -dc '" + file + "' | tar -x -C '" + dest.string() + "'\n";
  }
  const fs::path script_file = work / "reference.sh";
  std::ofstream(script_file) << script;
  const auto start = Clock::now();
  run("bash '" + script_file.string() + "'");
  return seconds_since(start);
}

// Our install of "stable" for `target` into work/prefix, its packages
// cached in work/downloads.
inline double our_install(const fs::path& work, const test_support::HttpServer& server, const char* target) {
  using namespace vizadi;
  using namespace vizadi::dist;
  fs::create_directories(work / "prefix");
  temp::Cfg temp_cfg{work / "tmp", server.url(""), [](const TempNotification&) {}};
  DistNotifyHandler notify = [](const DistNotification&) {};
  DownloadCfg cfg{server.url("/dist"), temp_cfg, work / "downloads", notify};
  const auto start = Clock::now();
  auto updated = update_toolchain_from_dist(cfg, std::nullopt, {"stable", std::nullopt, target},
                                            InstallPrefix::from(work / "prefix"), false);
  const double seconds = seconds_since(start);
  if (!updated) throw std::runtime_error("install failed: " + updated.error().message());
  if (!updated->update_hash) throw std::runtime_error("install changed nothing");
  return seconds;
}

}  // namespace bench
