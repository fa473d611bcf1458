#pragma once
// Starts the built program under any file name, in a world of its own: a
// fresh temporary root with the homes, an environment built from scratch,
// a given standard input and working directory. Standard output and error
// come back separately, or through a pseudo-terminal for the streams that
// must be a console.
//
// HOME, USERPROFILE, VIZADI_HOME, TOLVA_HOME and TMPDIR point into the root
// unless a run sets them, so the program never reaches the real home of
// whoever runs the tests; VIZADI_DIST_SERVER and VIZADI_UPDATE_ROOT name
// missing folders in the root, so it never reaches the network either.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct RunResult {
  std::optional<int> exit_code;  // when the program exited
  std::optional<int> signal;     // when a signal ended it
  bool timed_out = false;        // killed at the time limit
  std::string out;               // standard output, when piped (at most `stdout_limit` bytes)
  std::string err;               // standard error, when piped
  std::string console;           // what reached the pseudo-terminal
};

struct Run {
  // The file name the program is started under: a hard link to the built
  // binary (a copy across file systems) in the root's "bin" folder.
  std::string name = "vizadi";
  std::vector<std::string> args{};
  // Argument zero; by default the link's full path.
  std::optional<std::string> argv0{};
  // Over the defaults: a value sets a variable, nullopt removes a default.
  // Nothing else is inherited; PATH is unset unless given. (Without both
  // USERPROFILE and HOME the program finds the real home in the password
  // database.)
  std::map<std::string, std::optional<std::string>> env{};
  std::string input{};
  // Descriptors of the test process that the program inherits at their
  // numbers, as make passes on its jobserver's pipe.
  std::vector<int> pass_on{};
  std::optional<std::filesystem::path> cwd{};  // default: the root
  std::optional<unsigned> umask{};             // default: the test process's
  // Streams connected to one pseudo-terminal (raw mode: bytes pass
  // unchanged); the others are pipes.
  bool stdin_console = false;
  bool stdout_console = false;
  bool stderr_console = false;
  // Once this many bytes of a piped standard output have been read, its
  // reading end is closed, as a reader such as `head -1` does.
  std::optional<std::size_t> stdout_limit{};
  std::chrono::seconds timeout{60};
};

// Starts every run on a thread of its own, all at once, through `run`, and
// waits for them all; the results in the runs' order.
template <class RunOne>
std::vector<RunResult> all_at_once(const std::vector<Run>& runs, RunOne run) {
  std::vector<std::future<RunResult>> started;
  for (const auto& r : runs) started.push_back(std::async(std::launch::async, [&run, r] { return run(r); }));
  std::vector<RunResult> results;
  for (auto& f : started) results.push_back(f.get());
  return results;
}

class Runner {
 public:
  Runner();  // a fresh root with "home", "tmp" and "bin"
  // The root below `base` (test_support::memory_scratch_dir for runs that
  // flush many files).
  explicit Runner(const std::filesystem::path& base);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }  // HOME and USERPROFILE
  std::filesystem::path vizadi_home() const { return home() / ".vizadi"; }
  std::filesystem::path tolva_home() const { return home() / ".tolva"; }
  // Where the program files are linked.
  std::filesystem::path bin() const { return root_ / "bin"; }

  // Starts the program and waits for it; output that processes it started
  // write after it ended is not collected.
  RunResult run(const Run& run) const;

 private:
  std::filesystem::path root_;
};

}  // namespace test_support
