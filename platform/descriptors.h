#pragma once
// Stands in for Windows, where a handle reaches a child process only when
// it was made inheritable: here every descriptor does unless it is
// close-on-exec, and a library may open its own without.
#include <vector>

namespace platform {

// The descriptors this process has open, ascending; empty without /proc.
std::vector<int> open_descriptors();

// Marks close-on-exec every descriptor open now that `before`, an earlier
// open_descriptors(), does not hold.
void close_new_descriptors_on_exec(const std::vector<int>& before);

// socket(2) for a connection that no child inherits; -1 with errno set.
int open_socket(int family, int type, int protocol);

}  // namespace platform
