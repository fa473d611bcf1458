#pragma once
// Child processes. Stands in for CreateProcessW (the inherited environment
// with variables set on top, inherited, null or piped standard handles),
// WaitForSingleObject, GetExitCodeProcess and TerminateProcess, and for
// GetModuleFileNameW (the running executable).
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/owned.h"
#include "platform/file.h"

namespace platform {

// Where a child's standard stream goes.
enum class Stdio {
  Inherit,  // this process's own stream
  Null,     // the null device
  Pipe,     // a new pipe whose other end this process holds
};

// What to start. Strings are passed to the child as they are, never
// converted; one holding a NUL character makes the start fail with "invalid
// argument".
class Command {
 public:
  // A path (holding a "/"), or a bare file name searched for when the
  // command starts: see resolve_program.
  explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }
  Command& arg(std::string value);

  // The child gets this process's environment with these variables set on
  // top; setting one again replaces its value.
  Command& set_env(std::string name, std::string value);
  // The value set on this command, if any (not the inherited one).
  std::optional<std::string_view> env_value(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& env() const { return env_; }

  Command& set_stdin(Stdio mode);
  Command& set_stdout(Stdio mode);
  Command& set_stderr(Stdio mode);
  Stdio stdin_mode() const { return stdin_; }
  Stdio stdout_mode() const { return stdout_; }
  Stdio stderr_mode() const { return stderr_; }

  // Hands the child the wait channel of platform/parent_wait.h, so that it
  // can wait for this process to exit.
  Command& hand_wait_channel();
  bool hands_wait_channel() const { return wait_channel_; }

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
  Stdio stdin_ = Stdio::Inherit;
  Stdio stdout_ = Stdio::Inherit;
  Stdio stderr_ = Stdio::Inherit;
  bool wait_channel_ = false;
};

// A child's exit status: its exit code, or 128 + the signal number when a
// signal ended it.
using ExitStatus = int;

// What wait_with_output collected.
struct Output {
  // None when the time limit cut the child off; it has been killed and
  // reaped.
  std::optional<ExitStatus> status;
  std::string out;  // the bytes of its piped standard output
  std::string err;  // the bytes of its piped standard error
};

// A started child. Dropping one that was neither waited for nor detached
// kills and reaps it, so no child outlives its owner unasked and none is
// left a zombie.
class Child {
 public:
  Child(Child&&) noexcept = default;
  Child& operator=(Child&& other) noexcept { return base::move_assign(*this, std::move(other)); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int pid() const { return *pid_; }

  // Closes the child's piped standard input, then waits for it to end.
  // Piped output is not read: use wait_with_output for that. A child that
  // holds this process's wait channel waits for this process: detach it.
  std::expected<ExitStatus, std::error_code> wait();
  // Closes the piped standard input and reads both piped outputs while
  // waiting, at most `limit`, for the child to end; past the limit the
  // child is killed and reaped. Once the child has ended, what its pipes
  // still hold is read and the rest (a grandchild's) is not waited for.
  std::expected<Output, std::error_code> wait_with_output(std::chrono::milliseconds limit);
  // Kills the child (SIGKILL) and reaps it; the status it ended with.
  std::expected<ExitStatus, std::error_code> terminate();
  // Lets the child run on, unwaited (an updater that outlives this
  // process). A handed wait channel stays open until this process exits.
  void detach();

 private:
  friend std::expected<Child, std::error_code> spawn(const Command& command);
  Child(int pid, File in, File out, File err, File wait_channel);
  // Collects the status once the child has ended; `block` waits for that.
  std::expected<void, std::error_code> reap(bool block);
  void release();

  base::Owned<int, -1> pid_;
  std::optional<ExitStatus> status_;
  File in_, out_, err_;
  File wait_channel_;  // its write end
};

// The file a command starts. A program holding a "/" is used as it is,
// unless it ends in ".exe" and only the path without it is an executable
// regular file. A bare name is searched for on the PATH that the child gets (the value set
// on the command, else this process's, else the system's default search
// path): the list is split at ":" only, and an empty entry is the current
// directory, searched as search_path_list does. Nothing found: "no such
// file or directory".
std::expected<std::filesystem::path, std::error_code> resolve_program(const Command& command);

// The one rule of every search of a PATH-like list for a program. Programs
// here carry no suffix, so with `stem` the name without a trailing ".exe",
// each entry in order is tried for stem + ".exe", then for the stem itself,
// before the next entry; the first executable regular file wins.
std::optional<std::filesystem::path> search_path_list(std::string_view name, std::string_view list);

// Starts the command. The child gets the default SIGPIPE disposition back
// (this program ignores it). It inherits what the caller passed on without
// close-on-exec (a make jobserver's pipe, say), as an exec would keep it;
// one handed a wait channel gets no descriptors but its three standard
// streams and the channel. Its argument zero is the program as
// given, or for a searched name the file name that was found.
std::expected<Child, std::error_code> spawn(const Command& command);

// Replaces this process with the command (the same program, arguments and
// environment as spawn would give it), so that its exit status and signals
// reach this process's caller unchanged. The standard streams stay this
// process's own (the command's stream choices do not apply) and no wait
// channel is handed. Returns only when that fails, with the system error.
[[nodiscard]] std::error_code exec(const Command& command);

// The running executable: a name that opens the running image even after
// the file it was started from has been deleted or replaced. It names this
// process's image only within this process. In the full program that a
// static front handed the run to (platform/inner_program.h), it is the
// front's file, which is the file the user ran. Defined in
// inner_program_posix.cpp.
std::expected<std::filesystem::path, std::error_code> current_exe();

}  // namespace platform
