// The proxy's cost on every compiler call: a trivial tool (a C program that
// exits 0) is a custom toolchain's velkc, the default toolchain of a fresh
// vizadi home, and is started 2000 times directly and 2000 times through
// the proxy (the built program under the name "velkc"), in the same run,
// rounds interleaved, each call one posix_spawn and one wait.
//
// Last line: "proxy: ratio <through proxy / direct> overhead_ms <extra per
// call> peak_rss_mib <proxy>", the peak of one proxied call (its tool's
// included).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 2000;
constexpr int kRounds = 10;
constexpr int kWarmUp = 50;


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
// benchmark. With `out`, its standard output goes to that descriptor.
void run_once(const Strings& argv, const fs::path& dir, const Strings& env, int out = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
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

double ms_per_call(double seconds) { return seconds * 1000.0 / kCalls; }

}  // namespace

int main() {
  test_support::ScopedEnv scoped;
  const fs::path root = scoped.root();
  const fs::path home = root / "home";
  const fs::path vizadi_home = home / ".vizadi";

  // The custom toolchain "bench", whose velkc is the trivial tool, as the default.
  const fs::path tool = vizadi_home / "toolchains" / "bench" / "bin" / "velkc.exe";
  fs::create_directories(tool.parent_path());
  fs::copy_file(BENCH_TRIVIAL_TOOL, tool);
  write_file(vizadi_home / "settings.toml", "version = \"12\"\ndefault_toolchain = \"bench\"\n\n[overrides]\n");
  const fs::path proxy = root / "bin" / "velkc";
  fs::create_directories(proxy.parent_path());
  fs::create_hard_link(VIZADI_BINARY, proxy);

  const Strings env({"HOME=" + home.string(), "USERPROFILE=" + home.string(), "VIZADI_HOME=" + vizadi_home.string(),
                     "TOLVA_HOME=" + (home / ".tolva").string(), "TMPDIR=" + (root / "tmp").string(),
                     "PATH=/usr/bin:/bin"});
  fs::create_directories(root / "tmp");
  const fs::path work = root / "work";
  fs::create_directories(work);

  time_calls(tool, work, env, kWarmUp);
  time_calls(proxy, work, env, kWarmUp);
  double direct = 0;
  double proxied = 0;
  for (int round = 0; round < kRounds; ++round) {
    direct += time_calls(tool, work, env, kCalls / kRounds);
    proxied += time_calls(proxy, work, env, kCalls / kRounds);
  }
  const double rss = peak_rss_mib(proxy, work, env);

  const double direct_ms = ms_per_call(direct);
  const double proxied_ms = ms_per_call(proxied);
  std::printf("direct        %.3f ms per call (%d calls)\n", direct_ms, kCalls);
  std::printf("through proxy %.3f ms per call (%d calls)\n", proxied_ms, kCalls);
  std::printf("proxy: ratio %.2f overhead_ms %.3f peak_rss_mib %.1f\n", proxied_ms / direct_ms, proxied_ms - direct_ms,
              rss);
}
