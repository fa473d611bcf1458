// A test-only program: reads a channel manifest as the program reads one
// it downloaded, in a fresh process whose address space may grow by at most
// a given multiple of the file's size. Prints "read", the TOML reader's
// reason or the error's message, or "out of memory".
//
// Arguments: the manifest file, the multiple.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "src/dist/manifest_toml.h"
#include "src/utils/utils.h"

namespace {

using namespace vizadi;

std::size_t address_space() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0;
  in >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::string outcome(const std::filesystem::path& file) {
  auto text = utils::read_file("manifest", file);
  if (!text) return text.error().message();
  auto manifest = dist::parse_channel_manifest(*text);
  if (manifest) return "read";
  if (const auto* parsing = manifest.error().kind().get<kind::Parsing>()) return parsing->error->message();
  return manifest.error().message();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path file = argv[1];
  const std::size_t limit = address_space() + std::strtoul(argv[2], nullptr, 10) * std::filesystem::file_size(file);
  const rlimit cap{limit, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &cap) != 0) return 2;
  try {
    std::puts(outcome(file).c_str());
  } catch (const std::bad_alloc&) {
    std::puts("out of memory");
  }
  return 0;
}
