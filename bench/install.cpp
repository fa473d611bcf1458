// Installing a toolchain from the loopback server into an empty prefix with
// update_toolchain_from_dist: a channel of three xz packages, about 300 MiB
// unpacked in about 6600 files. Against the same work done by standard
// tools in the same run:
// `curl` each package, `sha256sum` it, `xz -dc | tar -x`. The packages are
// made once and cached in /tmp; each run's directory is removed at its end.
//
// Last line: "install: ratio <ours/reference> peak_rss_mib <ours>".
//
// Before it, with each back end, the install of a channel of 200 small
// components over https against the same over http, each run with servers
// of its own, so that every run opens its connections anew:
// "install-https: ratio <https/http>", of the default back end.
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/install_common.h"
#include "netmod/transport.h"
#include "src/dist/dist.h"
#include "src/dist/manifest_toml.h"
#include "src/utils/hash.h"
#include "tests/support/http_server.h"
#include "tests/support/mock_dist.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_ca.h"

namespace {

namespace fs = std::filesystem;
using namespace vizadi;
using namespace vizadi::dist;
using bench::peak_rss_mib;
using bench::run;

const fs::path CACHE_DIR = "/tmp/vizadi-bench-install-v2";
constexpr const char* TARGET = "x86_64-pc-windows-msvc";
constexpr const char* DATE = "2026-01-01";
constexpr std::uint64_t KI_B = 1024, MI_B = 1024 * KI_B;
constexpr int ROUNDS = 3;

enum class Kind { Source, Binary, Noise };

// Files of one kind whose sizes are spread evenly over [min, max].
struct FileGroup {
  int count;
  std::uint64_t min, max;
  Kind kind;
};

struct BenchPackage {
  std::string name;
  std::vector<FileGroup> groups;
};

// Three packages of about 100 MiB each: large binaries, some data that does
// not compress, and many small sources.
const std::vector<BenchPackage> PACKAGES = {
    {"velkc",
     {{1, 48 * MI_B, 48 * MI_B, Kind::Binary},
      {1, 16 * MI_B, 16 * MI_B, Kind::Noise},
      {400, 4 * KI_B, 64 * KI_B, Kind::Source},
      {40, 256 * KI_B, 1 * MI_B, Kind::Binary}}},
    {"tolva",
     {{2, 20 * MI_B, 20 * MI_B, Kind::Binary},
      {1, 24 * MI_B, 24 * MI_B, Kind::Noise},
      {800, 2 * KI_B, 48 * KI_B, Kind::Source},
      {20, 512 * KI_B, 1536 * KI_B, Kind::Binary}}},
    {"velk-std",
     {{5300, 1 * KI_B, 16 * KI_B, Kind::Source},
      {60, 256 * KI_B, 1536 * KI_B, Kind::Source},
      {2, 8 * MI_B, 8 * MI_B, Kind::Noise}}},
};

std::string component_of(const BenchPackage& package) { return package.name + "-" + TARGET; }
std::string file_of(const BenchPackage& package) { return package.name + "-1.0-" + TARGET + ".tar.xz"; }
// Below the server's root.
std::string path_of(const BenchPackage& package) { return std::string("/dist/") + DATE + "/" + file_of(package); }

// Fills the block with at least `size` bytes of the kind: program text
// compresses well, binaries (a small alphabet with runs) moderately, noise
// not at all.
void fill(std::string& block, std::size_t size, Kind kind, std::mt19937_64& random) {
  static const char* const words[] = {"fn ",   "let ",   "mut ",   "match ", "impl ", "pub ", "struct ",
                                      "enum ", "velk::", "tolva ", "-> ",    "{\n",   "}\n",  "    ",
                                      "self.", "Ok(",    "Err(",   "0u64",   "=> ",   ";\n"};
  block.clear();
  while (block.size() < size) {
    const std::uint64_t r = random();
    switch (kind) {
      case Kind::Source: block += words[r % std::size(words)]; break;
      case Kind::Binary:
        block.append(1 + r % 6, static_cast<char>((r >> 8) & 0x3f));
        block += static_cast<char>(r >> 16);
        break;
      case Kind::Noise: block.append(reinterpret_cast<const char*>(&r), sizeof r); break;
    }
  }
}

void write_file(const fs::path& path, std::uint64_t size, Kind kind, std::mt19937_64& random) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, MI_B));
    fill(block, n, kind, random);
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// The installer directory of one package, below `src`; returns its
// unpacked size.
std::uint64_t write_installer(const BenchPackage& package, const fs::path& top, std::mt19937_64& random) {
  const fs::path dir = top / component_of(package);
  std::string manifest_in;
  std::uint64_t total = 0;
  int index = 0;
  for (const auto& group : package.groups) {
    for (int i = 0; i < group.count; ++i, ++index) {
      const std::uint64_t size = group.min + (group.count > 1 ? (group.max - group.min) * i / (group.count - 1) : 0);
      const std::string rel = "lib/" + package.name + (group.kind == Kind::Source ? "/src/m" : "/bin/b") +
                              std::to_string(index % 61) + "/f" + std::to_string(index);
      write_file(dir / rel, size, group.kind, random);
      manifest_in += "file:" + rel + "\n";
      total += size;
    }
  }
  std::ofstream(dir / "manifest.in") << manifest_in;
  std::ofstream(top / "velk-installer-version") << "3";
  std::ofstream(top / "components") << component_of(package) << "\n";
  return total;
}

std::string sha256_of(const fs::path& file) {
  utils::Sha256 hasher;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buf(MI_B);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    hasher.update(std::as_bytes(std::span(buf.data(), static_cast<std::size_t>(in.gcount()))));
  return std::move(hasher).finish_hex();
}

// An archive appears under its name only once it is complete.
void make_packages() {
  fs::create_directories(CACHE_DIR);
  std::mt19937_64 random(7);
  std::uint64_t total = 0;
  for (const auto& package : PACKAGES) {
    const fs::path src = CACHE_DIR / "src";
    fs::remove_all(src);
    const std::string top = package.name + "-1.0-" + TARGET;
    total += write_installer(package, src / top, random);
    const fs::path archive = CACHE_DIR / file_of(package);
    run("tar --format=pax -C '" + src.string() + "' -cf - '" + top + "' | xz -T0 -6 > '" + archive.string() +
        ".part' && mv '" + archive.string() + ".part' '" + archive.string() + "'");
    fs::remove_all(src);
  }
  std::printf("made %s: %.0f MiB unpacked\n", CACHE_DIR.c_str(), static_cast<double>(total) / MI_B);
}

// The channel manifest, naming the packages at the built-in server as real
// ones do (the run's server is configured in its place), and its checksum
// file. Only the xz tarballs exist: the gzip ones are never chosen, and the
// installer of the whole toolchain that "velk" stands for is not used.
void write_manifest(const fs::path& file, const std::vector<std::string>& hashes) {
  const std::string unused_gz = std::string(DEFAULT_DIST_SERVER) + "/dist/" + DATE + "/unused.tar.gz";
  const std::string unused_hash(64, '0');
  auto built = [](PackageBins bins, std::vector<Component> components) {
    Targeted targeted;
    targeted.builds.emplace(TARGET, TargetedPackage{std::move(bins), std::move(components), {}});
    return targeted;
  };
  Manifest manifest{.manifest_version = "2", .date = DATE, .packages = {}, .renames = {}, .reverse_renames = {}};
  std::vector<Component> components;
  for (std::size_t i = 0; i < PACKAGES.size(); ++i) {
    const std::string xz_url = std::string(DEFAULT_DIST_SERVER) + path_of(PACKAGES[i]);
    manifest.packages.emplace(PACKAGES[i].name, Package{"1.0", built({unused_gz, unused_hash, xz_url, hashes[i]}, {})});
    components.push_back({PACKAGES[i].name, TARGET});
  }
  manifest.packages.emplace(
      "velk", Package{"1.0 (bench)", built({unused_gz, unused_hash, std::nullopt, std::nullopt}, components)});
  std::ofstream(file, std::ios::binary) << manifest_to_text(manifest);
  std::ofstream(file.string() + ".sha256") << sha256_of(file) << "  " << file.filename().string() << "\n";
}

// 200 components of one small file each, over http and over https from
// loopback servers made for each run; median of five runs each, in turns.
// In memory where the machine has it: the flushes to a disk would hide
// what the connections cost.
void measure_https() {
  constexpr int COMPONENTS = 200, HTTPS_ROUNDS = 5;
  const fs::path run_dir = test_support::memory_scratch_dir() / ("vizadi-bench-https-" + std::to_string(::getpid()));
  struct Removed {
    fs::path dir;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } removed{run_dir};
  const fs::path root = run_dir / "channel";
  auto channel = test_support::mock_toolchain("stable", DATE, TARGET, {{"bin/velkc.exe", "velkc\n", 0755}});
  auto& velk = test_support::mock_velk_build(channel);
  std::mt19937_64 random(11);
  for (int i = 2; i < COMPONENTS; ++i) {
    const std::string name = fmt::format("velk-part-{:03}", i);
    std::string content;
    fill(content, 8 * KI_B, Kind::Source, random);
    channel.packages.push_back(
        {.name = name, .version = "1.0.0", .builds = {{.target = TARGET, .files = {{"lib/" + name, content}}}}});
    velk.components.push_back({name, TARGET});
  }
  test_support::write_mock_channel(root, channel, DEFAULT_DIST_SERVER);
  download::set_transport_settings({.ca_file = test_support::TestCa::shared().ca_file()});

  const auto install_over = [&](bool tls) {
    test_support::HttpServer server({.tls = tls});
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file())
        server.serve("/" + fs::relative(entry.path(), root).generic_string(), {.body_file = entry.path()});
    const fs::path work = run_dir / "work";
    fs::remove_all(work);
    fs::create_directories(work);
    const double seconds = bench::our_install(work, server, TARGET);
    fs::remove_all(work);
    return seconds;
  };
  const auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  double default_ratio = 0;
  for (bool curl : {false, true}) {
    if (curl) ::setenv("VIZADI_USE_CURL", "", 1);
    std::vector<double> http, https;
    for (int round = 0; round < HTTPS_ROUNDS; ++round) {
      http.push_back(install_over(false));
      https.push_back(install_over(true));
    }
    if (curl) ::unsetenv("VIZADI_USE_CURL");
    const double ratio = median(https) / median(http);
    if (!curl) default_ratio = ratio;
    std::printf("%d components, %s: http %.3f s, https %.3f s (medians), ratio %.2f\n", COMPONENTS,
                curl ? "libcurl" : "HTTP client", median(http), median(https), ratio);
    std::fflush(stdout);
  }
  download::set_transport_settings({});
  std::printf("install-https: ratio %.2f\n", default_ratio);
}

// Best of three rounds each, taken in turns.
void measure(const fs::path& run_dir) {
  if (!std::ranges::all_of(PACKAGES, [](const auto& package) { return fs::exists(CACHE_DIR / file_of(package)); })) {
    std::printf("making %s ...\n", CACHE_DIR.c_str());
    std::fflush(stdout);
    make_packages();
  }
  test_support::HttpServer server;
  std::uint64_t compressed = 0;
  std::vector<std::string> hashes;
  for (const auto& package : PACKAGES) {
    const fs::path archive = CACHE_DIR / file_of(package);
    server.serve(path_of(package), {.body_file = archive});
    compressed += fs::file_size(archive);
    hashes.push_back(sha256_of(archive));
  }
  const fs::path manifest = run_dir / "channel-velk-stable.toml";
  fs::create_directories(run_dir);
  write_manifest(manifest, hashes);
  std::vector<bench::ServedPackage> served;
  for (std::size_t i = 0; i < PACKAGES.size(); ++i) served.push_back({path_of(PACKAGES[i]), hashes[i]});
  server.serve("/dist/channel-velk-stable.toml", {.body_file = manifest});
  server.serve("/dist/channel-velk-stable.toml.sha256", {.body_file = manifest.string() + ".sha256"});
  run("cat '" + CACHE_DIR.string() + "'/*.tar.xz > /dev/null");  // both start from a warm cache
  const double rss_before = peak_rss_mib();

  const fs::path work = run_dir / "work";
  double best_ref = 1e9, best_ours = 1e9;
  for (int round = 0; round < ROUNDS; ++round) {
    fs::remove_all(work);
    fs::create_directories(work);
    run("sync");
    const double r = bench::reference_install(work, server, served);
    fs::remove_all(work);
    run("sync");
    const double o = bench::our_install(work, server, TARGET);
    std::printf("round %d: reference %.3f s, ours %.3f s\n", round + 1, r, o);
    std::fflush(stdout);
    best_ref = std::min(best_ref, r);
    best_ours = std::min(best_ours, o);
  }

  std::printf("%zu packages, %.1f MiB compressed; peak rss before installing %.1f MiB\n", PACKAGES.size(),
              static_cast<double>(compressed) / MI_B, rss_before);
  std::printf("install: ratio %.2f peak_rss_mib %.1f\n", best_ours / best_ref, peak_rss_mib());
}

}  // namespace

int main() {
  const fs::path run_dir = CACHE_DIR / ("run-" + std::to_string(::getpid()));
  int status = 0;
  try {
    measure_https();
    measure(run_dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  fs::remove_all(run_dir);
  return status;
}
