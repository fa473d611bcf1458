// Unpacking and installing an xz component tarball, against the system's
// `xz -dc FILE | tar -x` of the same file in the same run. The archive
// (200 MiB uncompressed, about 5000 files of mixed sizes and content) is
// made once and cached in /tmp; each run's trees are removed at its end.
//
// Last line: "unpack: ratio <ours/reference> peak_rss_mib <ours>".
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
#include <string>
#include <vector>

#include "src/dist/component/components.h"
#include "src/dist/component/tar.h"
#include "src/dist/component/transaction.h"
#include "src/dist/prefix.h"

namespace {

namespace fs = std::filesystem;
using namespace vizadi;
using namespace vizadi::dist::component;
using Clock = std::chrono::steady_clock;

// The cached archive is found by its name alone, so a change to what make_archive produces takes
// effect only once the name changes or the old file is deleted.
const fs::path CACHE_DIR = "/tmp/vizadi-bench-unpack";
const fs::path ARCHIVE = CACHE_DIR / "velk-bench-v1.tar.xz";
constexpr const char* TOP = "velk-bench-1.0-x86_64";
constexpr std::uint64_t TOTAL = 200ull << 20;
constexpr int ROUNDS = 3;

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// File content of one of three kinds: text-like (compresses well), random
// (does not), and structured binary (in between).
void write_content(const fs::path& path, std::uint64_t size, int kind, std::mt19937_64& rng) {
  static const char* words[] = {"velk ",   "tolva ",  "compile ", "target ", "fn ",  "let ", "match ", "{ ",   "} ",
                                "return ", "struct ", "impl ",    "\n",      "pub ", "use ", "std::",  "mod ", "0x1f "};
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  while (size > 0) {
    chunk.clear();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, 64 * 1024));
    while (chunk.size() < n) {
      std::uint64_t r = rng();
      if (kind == 0) {
        chunk += words[r % std::size(words)];
      } else if (kind == 1) {
        for (int i = 0; i < 8; ++i) chunk += static_cast<char>(r >> (8 * i));
      } else {
        // One 16-byte record: two random bytes, then one value from 0 to 6 repeated 14 times.
        chunk.append(reinterpret_cast<const char*>(&r), 2);
        chunk.append(14, static_cast<char>(r % 7));
      }
    }
    // The last word or record can run past n, so the surplus is cut to keep the file at its exact
    // size.
    chunk.resize(n);
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// About 5000 files in two components: many small, some medium, a few large.
void make_archive() {
  const fs::path src = CACHE_DIR / "src";
  // Whatever an interrupted run left here would be packed as well, because tar takes the whole
  // directory.
  fs::remove_all(src);
  const fs::path top = src / TOP;
  fs::create_directories(top);
  // The fixed seed gives the same sizes and contents whenever the archive is made anew.
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> sizes;
  for (int i = 0; i < 4500; ++i) sizes.push_back(512 + rng() % (16 << 10));
  for (int i = 0; i < 480; ++i) sizes.push_back((64 << 10) + rng() % (384 << 10));
  std::uint64_t used = 0;
  for (auto s : sizes) used += s;
  // The 20 large files share what the others leave of TOTAL. By the averages of their ranges, the
  // small files take about 39 MB and the medium ones 126 MB, which leaves about 2.2 MB for each
  // large file. The subtraction is unsigned, so the two earlier groups must stay below TOTAL
  // together.
  for (int i = 0; i < 20; ++i) sizes.push_back((TOTAL - used) / 20);

  const char* components[] = {"velkc", "velk-std"};
  std::string manifests[2];
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Component goes by i % 2 and content kind by i % 3, so both components get all three kinds.
    // File 50 is lib/d50/f50.bin in velkc, of kind 2 and executable.
    const std::size_t c = i % 2;
    const std::string rel = "lib/d" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".bin";
    const fs::path path = top / components[c] / rel;
    fs::create_directories(path.parent_path());
    write_content(path, sizes[i], static_cast<int>(i % 3), rng);
    if (i % 50 == 0) fs::permissions(path, fs::perms(0755));
    manifests[c] += "file:" + rel + "\n";
  }
  for (std::size_t c = 0; c < 2; ++c) std::ofstream(top / components[c] / "manifest.in") << manifests[c];
  std::ofstream(top / "velk-installer-version") << "3\n";
  std::ofstream(top / "components") << components[0] << "\n" << components[1] << "\n";
  // The archive gets its final name only after xz has ended with 0, so main does not find and
  // reuse a file that was still being written.
  run("tar --format=pax -C '" + src.string() + "' -cf - " + TOP + " | xz -T0 -6 > '" + ARCHIVE.string() +
      ".part' && mv '" + ARCHIVE.string() + ".part' '" + ARCHIVE.string() + "'");
  fs::remove_all(src);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double reference(const fs::path& dest) {
  fs::create_directories(dest);
  auto start = Clock::now();
  run("xz -dc '" + ARCHIVE.string() + "' | tar -x -C '" + dest.string() + "'");
  return seconds_since(start);
}

double ours(const fs::path& work) {
  temp::Cfg cfg{work / "tmp", "", [](const TempNotification&) {}};
  DistNotifyHandler notify = [](const DistNotification&) {};
  auto prefix = dist::InstallPrefix::from(work / "prefix");
  auto start = Clock::now();
  {
    // The stream is declared before the package that reads from it and is therefore destroyed
    // after it.
    auto stream = open_file_stream(ARCHIVE);
    if (!stream) std::exit(1);
    auto package = open_tar_xz_package(*stream, cfg);
    if (!package) {
      std::fprintf(stderr, "unpack failed: %s\n", package.error().message().c_str());
      std::exit(1);
    }
    auto registry = open_installed_components(prefix);
    if (!registry) std::exit(1);
    auto opened = Transaction::open(prefix, cfg, notify);
    if (!opened) std::exit(1);
    Transaction tx = std::move(*opened);
    for (const auto& name : package->components()) {
      // The transaction is moved into each install and handed back on success. It has to be stored
      // in tx again before the next component, and the commit comes after the last one.
      auto next = package->install(*registry, name, std::nullopt, std::move(tx));
      if (!next) {
        std::fprintf(stderr, "install failed: %s\n", next.error().message().c_str());
        std::exit(1);
      }
      tx = std::move(*next);
    }
    transaction_commit(std::move(tx));
  }  // the package's temporary directory goes with it, as in a real install
  return seconds_since(start);
}

}  // namespace

int main() {
  fs::create_directories(CACHE_DIR);
  if (!fs::exists(ARCHIVE)) {
    std::printf("making %s ...\n", ARCHIVE.c_str());
    std::fflush(stdout);
    make_archive();
  }
  const fs::path work = CACHE_DIR / ("run-" + std::to_string(::getpid()));
  run("cat '" + ARCHIVE.string() + "' > /dev/null");  // both start from a warm cache

  double best_ref = 1e9, best_ours = 1e9;
  for (int round = 0; round < ROUNDS; ++round) {
    // Old trees are removed and pending writes flushed before each timing, so neither side pays
    // for the disk work of the one before.
    fs::remove_all(work);
    run("sync");
    double r = reference(work / "reference");
    fs::remove_all(work);
    run("sync");
    double o = ours(work);
    std::printf("round %d: reference %.3f s, ours %.3f s\n", round + 1, r, o);
    std::fflush(stdout);
    // Each side keeps its own fastest round, and the two may differ. Reference times of 2.0, 1.9
    // and 2.1 s against 1.5, 1.6 and 1.4 s give 1.4 / 1.9, printed as 0.74.
    best_ref = std::min(best_ref, r);
    best_ours = std::min(best_ours, o);
  }
  fs::remove_all(work);

  rusage usage{};
  // RUSAGE_SELF leaves out child processes, so the xz and tar of the reference do not count
  // towards the peak.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("archive %s: %.1f MiB compressed\n", ARCHIVE.c_str(),
              static_cast<double>(fs::file_size(ARCHIVE)) / (1 << 20));
  std::printf("unpack: ratio %.2f peak_rss_mib %.1f\n", best_ours / best_ref,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
