#include "src/cli/self/build_marker.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"

#define VIZADI_BUILD_MARKER "vizadi program build 6b1f0d94e27ac358"

// In an ELF note of its own: notes sit at the front of the file, so the scan
// finds it in its first read, and a retained section outlives
// --gc-sections.
__asm__(
    ".pushsection .note.vizadi.build,\"aR\",@note\n"
    ".balign 4\n"
    ".long 7\n"  // name size: "vizadi" and its NUL
    ".long 2f - 1f\n"
    ".long 1\n"  // note type
    ".asciz \"vizadi\"\n"
    ".balign 4\n"
    "1: .ascii \"" VIZADI_BUILD_MARKER
    "\"\n"
    "2: .balign 4\n"
    ".popsection\n");

namespace vizadi::cli {
namespace {

constexpr std::string_view MARKER = VIZADI_BUILD_MARKER;
constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::uint64_t SCAN_LIMIT = 16 << 20;

}  // namespace

std::string_view build_marker() { return MARKER; }

bool carries_build_marker(const std::filesystem::path& file) {
  // Never a FIFO or a device, whose reading could block or never end.
  const auto metadata = platform::metadata(file);
  if (!metadata || metadata->type != platform::FileType::Regular) return false;
  auto opened = platform::open_file(file, platform::OpenMode::Read);
  if (!opened) return false;
  // Each read lands after the last bytes of the one before, so a marker
  // split between two reads is found whole.
  std::vector<std::byte> window(MARKER.size() - 1 + CHUNK);
  std::size_t carried = 0;
  for (std::uint64_t scanned = 0; scanned < SCAN_LIMIT;) {
    const auto n = opened->read(std::span(window).subspan(carried, CHUNK));
    if (!n || *n == 0) return false;
    scanned += *n;
    const std::string_view seen(reinterpret_cast<const char*>(window.data()), carried + *n);
    if (seen.find(MARKER) != std::string_view::npos) return true;
    carried = std::min(MARKER.size() - 1, seen.size());
    std::memmove(window.data(), window.data() + seen.size() - carried, carried);
  }
  return false;
}

}  // namespace vizadi::cli
