// The proxy's cost on every compiler call: a trivial tool (a static C
// program that exits 0) is a custom toolchain's velkc, the default toolchain
// of a fresh vizadi home, and is started 2000 times directly and 2000 times
// through the proxy (the built program under the name "velkc"), in the same
// run, rounds interleaved, each call one posix_spawn and one wait. Then the
// same proxied call with 1000 directory overrides in the settings against
// none, and, when a reference build is given (VIZADI_REFERENCE_BINARY, see
// bench/run.sh), `vizadi show` of this build against that one.
//
// Lines "<what> min_ms <fastest round> median_ms <median round>" per call,
// "proxy-overrides: ratio <1000 overrides / none>", "start: overhead_ms
// <show of this build - show of the reference>", and last "proxy: ratio
// <through proxy / direct, median of the rounds' ratios> overhead_ms <extra
// per call> peak_rss_mib <proxy>", the peak of one proxied call (its tool's
// included).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int CALLS = 2000;
constexpr int ROUNDS = 10;
constexpr int WARM_UP = 50;

// Argument vectors and environment as posix_spawn takes them.
class Strings {
 public:
  explicit Strings(std::vector<std::string> values) : values_(std::move(values)) {
    for (auto& v : values_) pointers_.push_back(v.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> values_;
  std::vector<char*> pointers_;
};

// Starts argv[0] in `dir` and waits for it; any exit but 0 ends the
// benchmark. With `out`, its standard output goes to that descriptor; with
// `quiet`, to /dev/null.
void run_once(const Strings& argv, const fs::path& dir, const Strings& env, int out = -1, bool quiet = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const char* program = argv.get()[0];
  if (int error = posix_spawn(&pid, program, &actions, nullptr, argv.get(), env.get()); error != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", program, std::strerror(error));
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s did not exit with 0 (status %d)\n", program, status);
    std::exit(1);
  }
}

// The seconds that `count` calls of program take.
double time_calls(const fs::path& program, const fs::path& dir, const Strings& env, int count) {
  const Strings argv({program.string()});
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) run_once(argv, dir, env);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peak resident set of one call, measured by the small peak_rss tool.
double peak_rss_mib(const fs::path& program, const fs::path& dir, const Strings& env) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  run_once(Strings({BENCH_PEAK_RSS, program.string()}), dir, env, pipe_fds[1]);
  close(pipe_fds[1]);
  char text[64] = {};
  const ssize_t n = read(pipe_fds[0], text, sizeof text - 1);
  close(pipe_fds[0]);
  if (n <= 0) std::exit(1);
  return std::strtod(text, nullptr) / 1024.0;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Per-call milliseconds of each round.
struct Rounds {
  std::vector<double> ms;
  void add(double seconds, int calls) { ms.push_back(seconds * 1000.0 / calls); }
  double min() const { return *std::min_element(ms.begin(), ms.end()); }
  double median() const { return median_of(ms); }
  static double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }
};

void print_spread(const char* what, const Rounds& rounds, int calls) {
  std::printf("%-26s min_ms %.3f median_ms %.3f (%d calls)\n", what, rounds.min(), rounds.median(), calls);
}

// Rounds of `calls` calls of each of `programs`, interleaved.
std::vector<Rounds> interleaved(const std::vector<std::function<double(int)>>& programs, int calls) {
  std::vector<Rounds> rounds(programs.size());
  for (const auto& program : programs) program(WARM_UP);
  for (int round = 0; round < ROUNDS; ++round)
    for (std::size_t i = 0; i < programs.size(); ++i) rounds[i].add(programs[i](calls / ROUNDS), calls / ROUNDS);
  return rounds;
}

Strings environment(const fs::path& root, const fs::path& vizadi_home) {
  const fs::path home = root / "home";
  return Strings({"HOME=" + home.string(), "USERPROFILE=" + home.string(), "VIZADI_HOME=" + vizadi_home.string(),
                  "TOLVA_HOME=" + (home / ".tolva").string(), "TMPDIR=" + (root / "tmp").string(),
                  "PATH=/usr/bin:/bin"});
}

// A vizadi home whose default is the custom toolchain "bench", whose velkc
// is the trivial tool, with `overrides` directory overrides for other
// directories.
void make_home(const fs::path& vizadi_home, int overrides) {
  const fs::path tool = vizadi_home / "toolchains" / "bench" / "bin" / "velkc.exe";
  fs::create_directories(tool.parent_path());
  fs::copy_file(BENCH_TRIVIAL_TOOL, tool);
  // In key order, as the program writes them.
  std::set<std::string> paths;
  for (int i = 0; i < overrides; ++i)
    paths.insert("/srv/projects/group-" + std::to_string(i / 10) + "/project-" + std::to_string(i));
  std::string settings = "version = \"12\"\ndefault_toolchain = \"bench\"\n\n[overrides]\n";
  for (const auto& path : paths) settings += "\"" + path + "\" = \"bench\"\n";
  write_file(vizadi_home / "settings.toml", settings);
}

}  // namespace

int main() {
  // Read before the scoped environment clears the variables.
  const char* given_reference = std::getenv("VIZADI_REFERENCE_BINARY");
  const std::string reference = given_reference != nullptr ? given_reference : "";
  test_support::ScopedEnv scoped;
  const fs::path root = scoped.root();
  const fs::path vizadi_home = root / "home" / ".vizadi";
  const fs::path crowded_home = root / "home" / ".vizadi-overrides";
  make_home(vizadi_home, 0);
  make_home(crowded_home, 1000);
  const fs::path tool = vizadi_home / "toolchains" / "bench" / "bin" / "velkc.exe";
  const fs::path proxy = root / "bin" / "velkc";
  fs::create_directories(proxy.parent_path());
  fs::create_hard_link(VIZADI_BINARY, proxy);
  fs::create_directories(root / "tmp");
  const fs::path work = root / "work";
  fs::create_directories(work);
  const Strings env = environment(root, vizadi_home);
  const Strings crowded_env = environment(root, crowded_home);

  const auto calls_of = [&](const fs::path& program, const Strings& with) {
    return [&, program](int count) { return time_calls(program, work, with, count); };
  };
  const auto calls = interleaved({calls_of(tool, env), calls_of(proxy, env)}, CALLS);
  const Rounds& direct = calls[0];
  const Rounds& proxied = calls[1];
  std::vector<double> ratios;
  for (std::size_t i = 0; i < direct.ms.size(); ++i) ratios.push_back(proxied.ms[i] / direct.ms[i]);
  print_spread("direct", direct, CALLS);
  print_spread("through proxy", proxied, CALLS);

  const auto crowded = interleaved({calls_of(proxy, env), calls_of(proxy, crowded_env)}, CALLS / 2);
  print_spread("proxy, no overrides", crowded[0], CALLS / 2);
  print_spread("proxy, 1000 overrides", crowded[1], CALLS / 2);
  std::printf("proxy-overrides: ratio %.2f\n", crowded[1].median() / crowded[0].median());

  if (!reference.empty()) {
    const auto show_of = [&](const fs::path& program) {
      return [&, program](int count) {
        const Strings argv({program.string(), "show"});
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) run_once(argv, work, env, -1, true);
        return std::chrono::duration<double>(Clock::now() - start).count();
      };
    };
    constexpr int SHOWS = 300;
    const auto shows = interleaved({show_of(reference), show_of(VIZADI_BINARY)}, SHOWS);
    print_spread("show, reference build", shows[0], SHOWS);
    print_spread("show, this build", shows[1], SHOWS);
    std::printf("start: overhead_ms %.3f\n", shows[1].median() - shows[0].median());
  } else {
    std::printf("start: no reference build (VIZADI_REFERENCE_BINARY)\n");
  }

  const double rss = peak_rss_mib(proxy, work, env);
  std::printf("proxy: ratio %.2f overhead_ms %.3f peak_rss_mib %.1f\n", Rounds::median_of(ratios),
              proxied.median() - direct.median(), rss);
}
