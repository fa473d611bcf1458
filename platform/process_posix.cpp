#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <deque>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/exe_suffix.h"
#include "platform/fs.h"
#include "platform/parent_wait.h"
#include "platform/path_list.h"
#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::error_code errno_code(int err) { return {err, std::system_category()}; }
std::error_code last_error() { return errno_code(errno); }
std::error_code invalid_argument() { return std::make_error_code(std::errc::invalid_argument); }

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The system would read a string holding a NUL cut short at that character,
// and a variable name holding "=" as another variable.
std::optional<std::error_code> refuse_bad_strings(const Command& command) {
  if (holds_nul(command.program().native())) return invalid_argument();
  for (const auto& a : command.args())
    if (holds_nul(a)) return invalid_argument();
  // An entry is passed as name=value and split at its first "=": the name "A=B" with the value "C"
  // would arrive as A holding "B=C".
  for (const auto& [name, value] : command.env())
    if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) || holds_nul(value))
      return invalid_argument();
  return std::nullopt;
}

// What execvp searches when PATH is unset.
std::string default_search_path() {
  std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string path(n, '\0');
  ::confstr(_CS_PATH, path.data(), n);
  path.resize(n - 1);
  return path;
}

std::string child_search_path(const Command& command) {
  if (auto set = command.env_value("PATH")) return std::string(*set);
  if (auto inherited = get_env("PATH")) return std::move(*inherited);
  return default_search_path();
}

bool names_a_path(const Command& command) { return command.program().native().find('/') != std::string::npos; }

// A null-terminated array of C strings, as execve takes them.
class CStrings {
 public:
  void push(std::string s) { pointers_.push_back(owned_.emplace_back(std::move(s)).data()); }
  // A string that outlives the array, such as one of this process's own
  // variables: the proxy hands its whole environment on without copying it.
  void borrow(char* s) { pointers_.push_back(s); }
  char* const* get() {
    if (pointers_.empty() || pointers_.back() != nullptr) pointers_.push_back(nullptr);
    return pointers_.data();
  }

 private:
  std::deque<std::string> owned_;  // a deque's elements stay where they are
  std::vector<char*> pointers_;
};

// This process's variables minus those the command sets and minus an
// inherited wait channel, then the command's own.
CStrings child_environment(const Command& command, bool with_channel) {
  CStrings env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (name != PARENT_WAIT_FD_VAR && !command.env_value(name)) env.borrow(*e);
  }
  for (const auto& [name, value] : command.env()) env.push(name + "=" + value);
  if (with_channel) env.push(std::string(PARENT_WAIT_FD_VAR) + "=" + std::to_string(PARENT_WAIT_FD));
  return env;
}

// Everything both spawn and exec hand to the system.
struct Prepared {
  fs::path program;
  CStrings argv;
  CStrings env;
};

std::expected<Prepared, std::error_code> prepare(const Command& command, bool with_channel) {
  if (auto refused = refuse_bad_strings(command)) return std::unexpected(*refused);
  auto program = resolve_program(command);
  if (!program) return std::unexpected(program.error());
  CStrings argv;
  argv.push(names_a_path(command) ? program->native() : program->filename().native());
  for (const auto& a : command.args()) argv.push(a);
  return Prepared{std::move(*program), std::move(argv), child_environment(command, with_channel)};
}

// A close-on-exec descriptor numbered 3 or above: when this process runs
// with a standard stream closed, a new pipe could otherwise take its number
// and be overwritten while the child's streams are set up.
std::expected<File, std::error_code> above_standard_streams(int fd) {
  File file(fd);
  if (fd > STDERR_FILENO) return file;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(last_error());
  return File(moved);
}

struct PipeEnds {
  File read, write;
};

std::expected<PipeEnds, std::error_code> make_pipe() {
  std::array<int, 2> fds{};
  // Close-on-exec from the start: a child started at the same moment by another thread would
  // otherwise inherit a copy of the write end and hold back end of file.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::unexpected(last_error());
  auto read = above_standard_streams(fds[0]);
  auto write = above_standard_streams(fds[1]);
  if (!read) return std::unexpected(read.error());
  if (!write) return std::unexpected(write.error());
  return PipeEnds{std::move(*read), std::move(*write)};
}

// Folds both ways of ending into one number: exit code 3 gives 3, death by SIGKILL (9) gives 137.
// A child that itself exits with 137 looks the same.
ExitStatus status_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

std::expected<void, std::error_code> set_nonblocking(const File& file) {
  int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(last_error());
  return {};
}

// Reads once from a non-blocking pipe into `text`, and closes the pipe at
// its end. False when it holds nothing more for now.
std::expected<bool, std::error_code> read_available(File& pipe, std::string& text, std::span<std::byte> buf) {
  auto n = pipe.read(buf);
  if (!n) {
    if (n.error() == std::errc::resource_unavailable_try_again) return false;
    return std::unexpected(n.error());
  }
  // Clearing the caller's File drops it from later polls; a pipe at its end would otherwise report
  // ready each time and make the loop spin.
  if (*n == 0) {
    pipe = File();
    return false;
  }
  text.append(reinterpret_cast<const char*>(buf.data()), *n);
  return true;
}

// One of the system's spawn objects, initialised and destroyed with its
// owner.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { Init(&object_); }
  ~SpawnObject() { Destroy(&object_); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &object_; }

 private:
  T object_;
};
using FileActions =
    SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// The two ends of one piped standard stream: the child's, kept open here
// until the spawn is done (its file action names the number), and ours.
struct StreamEnds {
  File theirs, ours;
};

// Adds the file action that sets up one standard stream of the child.
std::expected<StreamEnds, std::error_code> set_up_stream(FileActions& actions, int target, Stdio mode) {
  StreamEnds ends;
  int rc = 0;
  switch (mode) {
    case Stdio::Inherit: break;
    case Stdio::Null:
      rc = ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                              target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
      break;
    case Stdio::Pipe: {
      auto pipe = make_pipe();
      if (!pipe) return std::unexpected(pipe.error());
      const bool input = target == STDIN_FILENO;
      ends.theirs = std::move(input ? pipe->read : pipe->write);
      ends.ours = std::move(input ? pipe->write : pipe->read);
      // The copy made by dup2 does not carry close-on-exec, so the child keeps the stream under
      // `target` while the original number closes at the exec.
      rc = ::posix_spawn_file_actions_adddup2(actions.get(), ends.theirs.fd(), target);
      break;
    }
  }
  if (rc != 0) return std::unexpected(errno_code(rc));
  return ends;
}

}  // namespace

Command& Command::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

Command& Command::set_env(std::string name, std::string value) {
  for (auto& [n, v] : env_)
    if (n == name) {
      v = std::move(value);
      return *this;
    }
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::optional<std::string_view> Command::env_value(std::string_view name) const {
  for (const auto& [n, v] : env_)
    if (n == name) return v;
  return std::nullopt;
}

Command& Command::set_stdin(Stdio mode) {
  stdin_ = mode;
  return *this;
}

Command& Command::set_stdout(Stdio mode) {
  stdout_ = mode;
  return *this;
}

Command& Command::set_stderr(Stdio mode) {
  stderr_ = mode;
  return *this;
}

Command& Command::hand_wait_channel() {
  wait_channel_ = true;
  return *this;
}

std::expected<fs::path, std::error_code> resolve_program(const Command& command) {
  const std::string& name = command.program().native();
  if (name.empty()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::string_view stem = name;
  if (stem.ends_with(EXE_SUFFIX)) stem.remove_suffix(EXE_SUFFIX.size());
  if (names_a_path(command)) {
    // The program's rules add ".exe" to every name; here a script or a
    // program at "./build/tool" has none. The stem is looked at first: it
    // is usually missing, which settles it in one look on the proxy's path.
    if (stem.size() < name.size() && is_executable_file(fs::path(stem)) && !is_executable_file(command.program()))
      return fs::path(stem);
    return command.program();
  }
  if (auto found = search_path_list(name, child_search_path(command))) return std::move(*found);
  return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

std::optional<fs::path> search_path_list(std::string_view name, std::string_view list) {
  std::string_view stem = name;
  if (stem.ends_with(EXE_SUFFIX)) stem.remove_suffix(EXE_SUFFIX.size());
  const std::string suffixed = std::string(stem) + std::string(EXE_SUFFIX);
  // Folder by folder: a later folder's "<name>.exe" never beats an earlier
  // folder's "<name>".
  for (const fs::path& dir : split_path_list(list)) {
    if (fs::path path = dir / suffixed; is_executable_file(path)) return path;
    if (stem.empty()) continue;
    if (fs::path path = dir / stem; is_executable_file(path)) return path;
  }
  return std::nullopt;
}

Child::Child(int pid, File in, File out, File err, File wait_channel)
    : pid_(pid),
      in_(std::move(in)),
      out_(std::move(out)),
      err_(std::move(err)),
      wait_channel_(std::move(wait_channel)) {}

Child::~Child() { release(); }

void Child::release() {
  if (*pid_ > 0 && !status_ && ::kill(*pid_, SIGKILL) == 0) (void)reap(true);
  *pid_ = -1;
  status_.reset();
  in_ = File();
  out_ = File();
  err_ = File();
  wait_channel_ = File();
}

std::expected<void, std::error_code> Child::reap(bool block) {
  if (status_) return {};
  for (;;) {
    int wait_status = 0;
    pid_t r = ::waitpid(*pid_, &wait_status, block ? 0 : WNOHANG);
    if (r == *pid_) {
      status_ = status_of(wait_status);
      return {};
    }
    if (r == 0) return {};
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<ExitStatus, std::error_code> Child::wait() {
  if (*pid_ < 0) return std::unexpected(errno_code(ECHILD));
  in_ = File();
  if (auto reaped = reap(true); !reaped) return std::unexpected(reaped.error());
  return *status_;
}

std::expected<Output, std::error_code> Child::wait_with_output(std::chrono::milliseconds limit) {
  if (*pid_ < 0) return std::unexpected(errno_code(ECHILD));
  in_ = File();
  const auto deadline = Clock::now() + limit;
  Output output;
  struct Stream {
    File& pipe;
    std::string& text;
  };
  std::array<Stream, 2> streams{{{out_, output.out}, {err_, output.err}}};
  for (auto& s : streams)
    if (s.pipe.is_open())
      if (auto r = set_nonblocking(s.pipe); !r) return std::unexpected(r.error());
  // Readable once the child has ended. Without one (an old kernel) the
  // loop looks again every few milliseconds.
  File ended(static_cast<int>(::syscall(SYS_pidfd_open, *pid_, 0)));
  std::vector<std::byte> buf(64 * 1024);

  for (;;) {
    if (auto r = reap(false); !r) return std::unexpected(r.error());
    if (status_) {
      // All that the child wrote is in its pipes now; a grandchild that
      // holds them on is not waited for.
      for (auto& s : streams)
        while (s.pipe.is_open() && Clock::now() < deadline) {
          auto more = read_available(s.pipe, s.text, buf);
          if (!more) return std::unexpected(more.error());
          if (!*more) break;
        }
      output.status = status_;
      return output;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      if (auto killed = terminate(); !killed) return std::unexpected(killed.error());
      return output;
    }

    std::array<pollfd, 3> fds{};
    std::array<Stream*, 3> readers{};
    nfds_t n = 0;
    for (auto& s : streams)
      if (s.pipe.is_open()) {
        readers[n] = &s;
        fds[n++] = {s.pipe.fd(), POLLIN, 0};
      }
    if (ended.is_open()) fds[n++] = {ended.fd(), POLLIN, 0};
    long long wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (!ended.is_open()) wait_ms = std::min(wait_ms, 10LL);
    if (::poll(fds.data(), n, static_cast<int>(std::min<long long>(wait_ms, INT_MAX))) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    for (nfds_t i = 0; i < n; ++i)
      if (readers[i] != nullptr && fds[i].revents != 0)
        if (auto r = read_available(readers[i]->pipe, readers[i]->text, buf); !r) return std::unexpected(r.error());
  }
}

std::expected<ExitStatus, std::error_code> Child::terminate() {
  if (*pid_ < 0) return std::unexpected(errno_code(ECHILD));
  if (!status_ && ::kill(*pid_, SIGKILL) != 0) return std::unexpected(last_error());
  if (auto reaped = reap(true); !reaped) return std::unexpected(reaped.error());
  return *status_;
}

void Child::detach() {
  (void)wait_channel_.disown();
  *pid_ = -1;
  release();
}

std::expected<Child, std::error_code> spawn(const Command& command) {
  auto prepared = prepare(command, command.hands_wait_channel());
  if (!prepared) return std::unexpected(prepared.error());

  FileActions actions;
  const std::array<Stdio, 3> modes{command.stdin_mode(), command.stdout_mode(), command.stderr_mode()};
  // These must live until posix_spawn returns, as the actions only record numbers. The child's
  // ends close when this function returns; a write end kept here would hold back end of file for
  // wait_with_output.
  std::array<StreamEnds, 3> streams;
  for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
    auto ends = set_up_stream(actions, target, modes[target]);
    if (!ends) return std::unexpected(ends.error());
    streams[target] = std::move(*ends);
  }
  PipeEnds channel;
  if (command.hands_wait_channel()) {
    auto pipe = make_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    channel = std::move(*pipe);
    // Actions run in the order they were added, so the streams are in place before this one
    // overwrites whatever held number 3, which may be a pipe end made above.
    if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), channel.read.fd(), PARENT_WAIT_FD); rc != 0)
      return std::unexpected(errno_code(rc));
    // A child that outlives this process keeps nothing else of its caller's.
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), PARENT_WAIT_FD + 1); rc != 0)
      return std::unexpected(errno_code(rc));
  }

  SpawnAttr attr;
  sigset_t defaults;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  // An ignored signal stays ignored across an exec, so the default must be asked for. The set
  // takes effect only with the flag given next.
  if (int rc = ::posix_spawnattr_setsigdefault(attr.get(), &defaults); rc != 0) return std::unexpected(errno_code(rc));
  if (int rc = ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF); rc != 0)
    return std::unexpected(errno_code(rc));

  pid_t pid = -1;
  // The path is already resolved, so this is posix_spawn and not posix_spawnp: a hit in an empty
  // PATH entry is a bare "tool", which the latter would search for again. Failure comes back as
  // the result, not in errno.
  if (int rc = ::posix_spawn(&pid, prepared->program.c_str(), actions.get(), attr.get(), prepared->argv.get(),
                             prepared->env.get());
      rc != 0)
    return std::unexpected(errno_code(rc));
  return Child(pid, std::move(streams[STDIN_FILENO].ours), std::move(streams[STDOUT_FILENO].ours),
               std::move(streams[STDERR_FILENO].ours), std::move(channel.write));
}

std::error_code exec(const Command& command) {
  auto prepared = prepare(command, false);
  if (!prepared) return prepared.error();
  struct sigaction default_action {};
  struct sigaction old_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGPIPE, &default_action, &old_action);
  ::execve(prepared->program.c_str(), prepared->argv.get(), prepared->env.get());
  const std::error_code failed = last_error();
  ::sigaction(SIGPIPE, &old_action, nullptr);
  return failed;
}

}  // namespace platform
