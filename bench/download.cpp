// Downloads a 256 MiB file from the loopback server with each back end and
// with the curl command line, in the same run, and compares their times.
// Every download ends flushed to disk, as download_to_path does, so the curl
// command line's output is flushed too before its clock stops.
#include "download/download.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr std::uint64_t MI_B = 1024 * 1024;
constexpr int ROUNDS = 5;

void make_file(const std::filesystem::path& path, std::uint64_t size) {
  std::vector<char> block(MI_B);
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    for (auto& c : block) c = static_cast<char>((x = x * 6364136223846793005u + 1442695040888963407u) >> 56);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

double seconds_of(const std::function<bool()>& run) {
  auto start = std::chrono::steady_clock::now();
  if (!run()) {
    std::fprintf(stderr, "download failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best round: what the method costs when nothing else on the machine
// (the disk, above all) gets in its way.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Method {
  const char* name;
  std::function<bool(const std::string& url, const std::filesystem::path& out)> run;
};

bool ours(download::DownloadBackend backend, const std::string& url, const std::filesystem::path& out) {
  auto result = download::download_to_path(backend, *download::Url::parse(url), out, false, {});
  if (!result) std::fprintf(stderr, "%s\n", result.error().message().c_str());
  return result.has_value();
}

bool curl_command(const std::string& url, const std::filesystem::path& out) {
  std::string command = "curl -sS --fail --noproxy '*' -o '" + out.string() + "' '" + url + "'";
  if (std::system(command.c_str()) != 0) return false;
  auto file = platform::open_file(out, platform::OpenMode::WriteCreate);
  return file && file->sync();
}

// Times every method on one file, rounds interleaved; returns each one's best.
std::vector<double> measure(const std::vector<Method>& methods, const std::string& url,
                            const std::filesystem::path& out, std::uint64_t size) {
  std::vector<std::vector<double>> times(methods.size());
  for (int round = 0; round < ROUNDS; ++round)
    for (std::size_t m = 0; m < methods.size(); ++m) {
      std::filesystem::remove(out);
      times[m].push_back(seconds_of([&] { return methods[m].run(url, out); }));
      if (std::filesystem::file_size(out) != size) {
        std::fprintf(stderr, "%s: wrong size\n", methods[m].name);
        std::exit(1);
      }
    }
  std::vector<double> bests;
  for (auto& t : times) bests.push_back(best(t));
  return bests;
}

}  // namespace

int main() {
  test_support::ScopedEnv env;  // temporary files under /tmp, no proxy variables
  const std::vector<Method> methods = {
      {"http-client", [](auto& url, auto& out) { return ours(download::DownloadBackend::HttpClient, url, out); }},
      {"libcurl", [](auto& url, auto& out) { return ours(download::DownloadBackend::Curl, url, out); }},
      {"curl command", curl_command},
  };
  test_support::HttpServer server;
  auto out = env.root() / "out";

  // A small file first: the peak memory after it must be that of the big one.
  make_file(env.root() / "small", 16 * MI_B);
  server.serve("/small", {.body_file = env.root() / "small"});
  measure(methods, server.url("/small"), out, 16 * MI_B);
  double small_rss = peak_rss_mib();

  make_file(env.root() / "big", 256 * MI_B);
  server.serve("/big", {.body_file = env.root() / "big"});
  auto seconds = measure(methods, server.url("/big"), out, 256 * MI_B);
  double rss = peak_rss_mib();

  for (std::size_t m = 0; m < methods.size(); ++m)
    std::printf("%-13s %.3f s (best of %d, 256 MiB)\n", methods[m].name, seconds[m], ROUNDS);
  std::printf("peak RSS: %.1f MiB after 16 MiB, %.1f MiB after 256 MiB\n", small_rss, rss);
  double worse = std::max(seconds[0], seconds[1]);
  std::printf("download: ratio %.2f peak_rss_mib %.1f\n", worse / seconds[2], rss);
}
