#pragma once
// Waiting for the parent process. Stands in for CreateToolhelp32Snapshot
// with Process32First/Process32Next (the parent's id), OpenProcess with
// SYNCHRONIZE and WaitForSingleObject on it. Here a child is re-parented the
// moment its parent exits, so the parent's id tells nothing; the parent
// hands the child a wait channel instead (Command::hand_wait_channel).
//
// The channel is a contract between the running program and another version
// of it (a downloaded installer, an uninstaller's copy), so it stays fixed:
// - a pipe whose write end only the parent holds, never writing to it, open
//   until the parent exits and inherited by no other child;
// - the child holds the read end under the descriptor number that the
//   environment variable VIZADI_PARENT_WAIT_FD gives in decimal (this
//   version hands it over as 3);
// - end of file on the read end means the parent has exited.
// The variable reaches only a child that gets a channel: spawn and exec
// remove an inherited one.
#include <expected>
#include <system_error>

namespace platform {

inline constexpr const char* PARENT_WAIT_FD_VAR = "VIZADI_PARENT_WAIT_FD";
// The descriptor number under which this version hands the channel over.
inline constexpr int PARENT_WAIT_FD = 3;

// This process was started with a wait channel: the variable names an open
// descriptor that is the read end of a pipe.
bool has_parent_wait_channel();

// Blocks until the parent that handed this process its wait channel has
// exited; without a channel it returns at once.
std::expected<void, std::error_code> wait_for_parent_process();

}  // namespace platform
