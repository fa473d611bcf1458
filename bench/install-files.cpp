// Installing a toolchain of many small files from the loopback server into
// an empty prefix with update_toolchain_from_dist: four xz packages of 2000
// files of a few KiB each. Against the same work done by standard tools in
// the same run: `curl` each package, `sha256sum` it, `xz -dc | tar -x`. The
// distribution is made once and cached in /tmp; each run's directory is
// removed at its end.
//
// Last line: "install-files: ratio <ours/reference> peak_rss_mib <ours>".
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/install_common.h"
#include "src/dist/dist.h"
#include "src/dist/manifest_toml.h"
#include "tests/support/http_server.h"
#include "tests/support/mock_dist.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vizadi;
using namespace vizadi::dist;
using bench::peak_rss_mib;
using bench::run;

const fs::path CACHE_DIR = "/tmp/vizadi-bench-install-files-v2";
const fs::path SERVER = CACHE_DIR / "server";
constexpr const char* TARGET = "x86_64-pc-windows-msvc";
constexpr const char* DATE = "2026-01-01";
constexpr int PACKAGES = 4;
constexpr int FILES = 2000;
constexpr int ROUNDS = 5;

// The two a toolchain requires, and two more.
std::string package_name(int i) {
  static const char* const names[PACKAGES] = {"velkc", "tolva", "velk-std", "velk-docs"};
  return names[i];
}

// Program text of 512 B to 8 KiB a file, as a standard library's sources.
test_support::MockChannel channel() {
  static const char* const words[] = {"fn ", "let ", "mut ", "match ", "impl ", "pub ", "struct ", "enum ", "velk::",
                                      "-> ", "{\n",  "}\n",  "    ",   "self.", "Ok(",  "=> ",     ";\n"};
  std::mt19937_64 random(11);
  test_support::MockChannel ch{.name = "stable", .date = DATE};
  std::vector<Component> components;
  for (int p = 0; p < PACKAGES; ++p) {
    std::vector<test_support::MockFile> files;
    for (int f = 0; f < FILES; ++f) {
      std::string text;
      const std::size_t size = 512 + random() % (8 * 1024 - 512);
      while (text.size() < size) text += words[random() % std::size(words)];
      files.push_back({"lib/" + package_name(p) + "/m" + std::to_string(f % 41) + "/f" + std::to_string(f) + ".velk",
                       std::move(text)});
    }
    ch.packages.push_back({.name = package_name(p), .version = "1.0", .builds = {{.target = TARGET, .files = files}}});
    components.push_back({package_name(p), TARGET});
  }
  ch.packages.push_back(
      {.name = "velk", .version = "1.0 (bench)", .builds = {{.target = TARGET, .components = components}}});
  return ch;
}

// The package files of the channel, by server path, with their checksums.
std::vector<bench::ServedPackage> packages_of(const Manifest& manifest) {
  std::vector<bench::ServedPackage> out;
  for (int p = 0; p < PACKAGES; ++p) {
    const auto& bins = *std::get<Targeted>(manifest.packages.at(package_name(p)).targets).builds.at(TARGET).bins;
    out.push_back({bins.xz_url->substr(DEFAULT_DIST_SERVER.size()), *bins.xz_hash});
  }
  return out;
}

// Medians of rounds taken in turns.
void measure(const fs::path& run_dir) {
  const fs::path manifest_file = SERVER / "dist/channel-velk-stable.toml";
  if (!fs::exists(manifest_file)) {
    std::printf("making %s ...\n", CACHE_DIR.c_str());
    std::fflush(stdout);
    fs::remove_all(SERVER);
    test_support::write_mock_channel(SERVER, channel(), DEFAULT_DIST_SERVER);
  }
  // The manifest as the channel wrote it, for the packages' paths and sums.
  const auto manifest = parse_channel_manifest(test_files::slurp(manifest_file));
  if (!manifest) throw std::runtime_error("unreadable manifest: " + manifest.error().message());
  const auto packages = packages_of(*manifest);

  test_support::HttpServer server;
  for (const auto& entry : fs::recursive_directory_iterator(SERVER))
    if (entry.is_regular_file())
      server.serve("/" + fs::relative(entry.path(), SERVER).generic_string(), {.body_file = entry.path()});
  run("cat '" + SERVER.string() + "'/dist/" + DATE + "/*.tar.xz > /dev/null");  // both start from a warm cache

  const fs::path work = run_dir / "work";
  std::vector<double> refs, ourss;
  for (int round = 0; round < ROUNDS; ++round) {
    fs::remove_all(work);
    fs::create_directories(work);
    run("sync");
    refs.push_back(bench::reference_install(work, server, packages));
    fs::remove_all(work);
    run("sync");
    ourss.push_back(bench::our_install(work, server, TARGET));
    std::printf("round %d: reference %.3f s, ours %.3f s\n", round + 1, refs.back(), ourss.back());
    std::fflush(stdout);
  }
  std::ranges::sort(refs);
  std::ranges::sort(ourss);
  const double ref = refs[ROUNDS / 2], own = ourss[ROUNDS / 2];
  std::printf("%d packages of %d files; median reference %.3f s, ours %.3f s\n", PACKAGES, FILES, ref, own);
  std::printf("install-files: ratio %.2f peak_rss_mib %.1f\n", own / ref, peak_rss_mib());
}

}  // namespace

int main() {
  const fs::path run_dir = CACHE_DIR / ("run-" + std::to_string(::getpid()));
  int status = 0;
  try {
    measure(run_dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  fs::remove_all(run_dir);
  return status;
}
