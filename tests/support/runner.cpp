#include "tests/support/runner.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tests/support/temp_dir.h"

#ifndef VIZADI_BINARY
#error "the runner needs VIZADI_BINARY, the path of the built program"
#endif

namespace test_support {
namespace {

namespace fs = std::filesystem;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("runner: ") + what + ": " + std::strerror(errno));
}

// A file descriptor closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::pair<Fd, Fd> make_pipe() {
  int fds[2];
  check(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
  return {Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) { check(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0, "fcntl"); }

// A write to a stdin the program closed must fail, not end the tests.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

fs::path program_file(const fs::path& bin, const std::string& name) {
  fs::path file = bin / name;
  fs::create_directories(file.parent_path());
  if (fs::exists(file)) return file;
  std::error_code ec;
  fs::create_hard_link(VIZADI_BINARY, file, ec);
  if (ec) fs::copy_file(VIZADI_BINARY, file);
  return file;
}

// Reads what is there; false once the stream has ended (EOF, or EIO from a
// pseudo-terminal whose last user went away).
// Reads what is there, and never past `limit` bytes in all; false at the
// end of the stream or once the limit is reached.
bool drain(int fd, std::string& into, std::size_t limit = SIZE_MAX) {
  char buf[16384];
  for (;;) {
    if (into.size() >= limit) return false;
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - into.size()));
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

Runner::Runner() : Runner(fs::temp_directory_path()) {}

Runner::Runner(const fs::path& base) : root_(make_temp_dir("vizadi-run-", base)) {
  for (const char* dir : {"home", "tmp", "bin"}) fs::create_directories(root_ / dir);
}

Runner::~Runner() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

RunResult Runner::run(const Run& run) const {
  ignore_sigpipe_once();
  const fs::path program = program_file(bin(), run.name);

  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a child of a threaded process.
  std::vector<std::string> args{run.argv0.value_or(program.string())};
  args.insert(args.end(), run.args.begin(), run.args.end());
  std::map<std::string, std::optional<std::string>> env_map{
      {"HOME", home().string()},
      {"USERPROFILE", home().string()},
      {"VIZADI_HOME", vizadi_home().string()},
      {"TOLVA_HOME", tolva_home().string()},
      {"TMPDIR", (root_ / "tmp").string()},
      // Servers that do not exist, in place of the built-in ones on the
      // network: a run that needs one says which.
      {"VIZADI_DIST_SERVER", "file://" + (root_ / "no-dist-server").string()},
      {"VIZADI_UPDATE_ROOT", "file://" + (root_ / "no-update-root").string()},
  };
  for (const auto& [name, value] : run.env) env_map[name] = value;
  std::vector<std::string> env;
  for (const auto& [name, value] : env_map)
    if (value) env.push_back(name + "=" + *value);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = run.cwd.value_or(root_).string();

  const bool any_console = run.stdin_console || run.stdout_console || run.stderr_console;
  Fd master, slave;
  if (any_console) {
    int m, s;
    termios raw{};
    ::cfmakeraw(&raw);
    check(::openpty(&m, &s, nullptr, &raw, nullptr) == 0, "openpty");
    master.reset(m);
    slave.reset(s);
    ::fcntl(m, F_SETFD, FD_CLOEXEC);
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
  }
  auto [in_read, in_write] = make_pipe();
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();
  auto [exec_read, exec_write] = make_pipe();  // carries errno when exec fails

  pid_t pid = ::fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    ::setsid();  // away from the terminal of whoever runs the tests
    int in = run.stdin_console ? slave.get() : in_read.get();
    int out = run.stdout_console ? slave.get() : out_write.get();
    int err = run.stderr_console ? slave.get() : err_write.get();
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      int e = errno;
      (void)!::write(exec_write.get(), &e, sizeof e);
      ::_exit(127);
    }
    // Nothing else of the test process reaches the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    for (int fd : run.pass_on) ::fcntl(fd, F_SETFD, 0);
    ::signal(SIGPIPE, SIG_DFL);
    if (run.umask) ::umask(static_cast<mode_t>(*run.umask));
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    int e = errno;
    (void)!::write(exec_write.get(), &e, sizeof e);
    ::_exit(127);
  }

  in_read.reset();
  out_write.reset();
  err_write.reset();
  exec_write.reset();
  slave.reset();

  int exec_errno = 0;
  if (::read(exec_read.get(), &exec_errno, sizeof exec_errno) > 0) {
    ::waitpid(pid, nullptr, 0);
    errno = exec_errno;
    check(false, "starting the program");
  }

  RunResult result;
  std::string_view input = run.input;
  // Input goes to the terminal when standard input is one; the pipe is then closed at once.
  int input_fd = run.stdin_console ? master.get() : in_write.get();
  if (run.stdin_console) in_write.reset();
  if (input.empty() && in_write) in_write.reset();

  struct Source {
    int fd;
    std::string* into;
    bool open;
    std::size_t limit = SIZE_MAX;
  };
  std::vector<Source> sources{{out_read.get(), &result.out, true, run.stdout_limit.value_or(SIZE_MAX)},
                              {err_read.get(), &result.err, true}};
  if (master) sources.push_back({master.get(), &result.console, true});
  for (auto& s : sources) set_nonblocking(s.fd);
  if (!input.empty()) set_nonblocking(input_fd);

  Fd pidfd(pidfd_open(pid));
  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  bool exited = false;
  int status = 0;
  while (!exited) {
    std::vector<pollfd> fds;
    for (const auto& s : sources)
      if (s.open) fds.push_back({s.fd, POLLIN, 0});
    const bool writing = !input.empty();
    if (writing) fds.push_back({input_fd, POLLOUT, 0});
    if (pidfd) fds.push_back({pidfd.get(), POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      ::waitpid(pid, &status, 0);
      break;
    }
    // Without a pidfd, the exit is looked for every few milliseconds.
    int wait_ms = pidfd ? static_cast<int>(left.count()) : 5;
    int n = ::poll(fds.data(), fds.size(), wait_ms);
    check(n >= 0 || errno == EINTR, "poll");
    for (auto& s : sources)
      if (s.open) s.open = drain(s.fd, *s.into, s.limit);
    // A reader that has taken its fill goes away.
    if (run.stdout_limit && !sources[0].open) out_read.reset();
    if (writing) {
      ssize_t w = ::write(input_fd, input.data(), input.size());
      if (w > 0) input.remove_prefix(static_cast<std::size_t>(w));
      if (w < 0 && errno != EAGAIN && errno != EINTR) input = {};  // the program closed its input
      if (input.empty() && in_write) in_write.reset();
    }
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    check(done >= 0, "waitpid");
    exited = done == pid;
  }
  // Whatever the program wrote before it ended is waiting in the pipes.
  for (auto& s : sources)
    if (s.open) drain(s.fd, *s.into, s.limit);

  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace test_support
