#pragma once
// What a program that this process starts sees of its descriptors.
#include <cstdio>
#include <string>

namespace platform_tests {

// The listing of a spawned shell's open descriptors, with their targets.
inline std::string descriptors_of_a_child() {
  std::FILE* listing = ::popen("ls -l /proc/$$/fd", "r");
  if (listing == nullptr) return "";
  std::string fds;
  char buf[512];
  while (std::fgets(buf, sizeof buf, listing)) fds += buf;
  ::pclose(listing);
  return fds;
}

}  // namespace platform_tests
