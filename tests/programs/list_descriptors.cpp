// Prints the descriptors it has open, ascending and separated by blanks:
// what it inherited from the program that started it.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <set>

int main() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  std::set<int> open;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') open.insert(std::atoi(entry->d_name));
  open.erase(::dirfd(dir));
  ::closedir(dir);
  const char* separator = "";
  for (int fd : open) {
    std::printf("%s%d", separator, fd);
    separator = " ";
  }
  std::printf("\n");
  return 0;
}
