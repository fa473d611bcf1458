/*
 * Turns the test program into a helper child before main runs. Initialising one namespace-scope
 * constant reads the environment, and a mode variable found there starts its job, which ends the
 * process through std::_Exit, so neither tests nor static destructors run. The exit code tells the
 * starter what happened: 0 for done, 1 for a failed step, 2 for a wait that ran out, 3 for a
 * report that could not be written. With no mode variable set, start-up goes on to the tests.
 */
#include "tests/platform/child_modes.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/parent_wait.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// Waits up to ten seconds for `done`.
template <class Done>
bool await(Done done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Parent and child both add to the report, so each line goes out in one appending write that
// cannot land on top of the other's.
void append_line(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) std::_Exit(3);
  std::string text = line + "\n";
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) std::_Exit(3);
}

[[noreturn]] void wait_for_parent(const std::string& report) {
  if (auto gate = platform::get_env(child_modes::WAIT_GATE))
    if (!await([&] { return fs::exists(*gate); })) std::_Exit(2);
  // Asked before the wait, so the report describes the channel as the child found it.
  const bool channel = platform::has_parent_wait_channel();
  if (!platform::wait_for_parent_process()) std::_Exit(1);
  append_line(report, std::string("child waited, channel ") + (channel ? "yes" : "no"));
  std::_Exit(0);
}

[[noreturn]] void copy_self(const fs::path& original) {
  if (!await([&] { return !fs::exists(original); })) std::_Exit(2);
  auto self = platform::current_exe();
  if (!self || !platform::copy_file(*self, original.string() + ".copy")) std::_Exit(1);
  std::_Exit(0);
}

// Looks before anything else opens a descriptor, so the list is exactly
// what the process was started with.
[[noreturn]] void list_fds() {
  std::string text;
  for (int fd = 0; fd < 1024; ++fd)
    if (::fcntl(fd, F_GETFD) != -1) text += (text.empty() ? "" : " ") + std::to_string(fd);
  text += "\n" + platform::get_env(platform::PARENT_WAIT_FD_VAR).value_or("") + "\n";
  // readlink adds no terminator, so the last byte stays zero.
  char target[256] = {};
  if (::readlink("/proc/self/fd/3", target, sizeof target - 1) > 0) text += target;
  bool written = ::write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  std::_Exit(written ? 0 : 1);
}

int take_on_a_child_mode() {
  if (platform::get_env(child_modes::LIST_FDS)) list_fds();
  if (auto report = platform::get_env(child_modes::WAIT_FOR_PARENT)) wait_for_parent(*report);
  if (auto original = platform::get_env(child_modes::COPY_SELF)) copy_self(*original);
  return 0;
}

[[maybe_unused]] const int child_mode = take_on_a_child_mode();

}  // namespace
