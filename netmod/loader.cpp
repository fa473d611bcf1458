// The program's way to its network and archive module, and the one file of
// netmod/ that runs in the program. The module's bytes are part of the
// program, so that it stays one file; at the first call they are written to
// an anonymous memory file and loaded from there, so that no file of the
// file system can stand in for them.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/panic.h"
#include "netmod/table.h"

// The module, built beside the program and placed here by the assembler.
__asm__(
    ".section .rodata.vizadi_net_module,\"a\",@progbits\n"
    ".balign 64\n"
    ".globl vizadi_net_module_begin, vizadi_net_module_end\n"
    ".hidden vizadi_net_module_begin, vizadi_net_module_end\n"
    "vizadi_net_module_begin:\n"
    ".incbin \"" VIZADI_NET_MODULE
    "\"\n"
    "vizadi_net_module_end:\n"
    ".previous\n");
extern "C" __attribute__((visibility("hidden"))) const unsigned char vizadi_net_module_begin[];
extern "C" __attribute__((visibility("hidden"))) const unsigned char vizadi_net_module_end[];

namespace netmod {
namespace {

// The loaded table, or what failed.
struct Loaded {
  const Table* table = nullptr;
  std::string failure;
};

Loaded failed(const char* step, const char* why) {
  return {nullptr, std::string(step) + ": " + (why != nullptr ? why : "unknown failure")};
}

Loaded load() {
  int fd = memfd_create("vizadi-net", MFD_CLOEXEC);
  if (fd < 0) return failed("memfd_create", strerror(errno));
  for (const unsigned char* next = vizadi_net_module_begin; next < vizadi_net_module_end;) {
    ssize_t n = write(fd, next, static_cast<std::size_t>(vizadi_net_module_end - next));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      close(fd);
      return failed("write", strerror(error));
    }
    next += n;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  close(fd);  // the loaded module keeps its own reference
  if (module == nullptr) return failed("dlopen", dlerror());
  auto* table = reinterpret_cast<const Table* (*)()>(dlsym(module, "vizadi_net_table"));
  if (table == nullptr) return failed("dlsym", dlerror());
  return {table(), {}};
}

const Loaded& loaded() {
  static const Loaded once = load();
  return once;
}

}  // namespace

const Table& net() {
  const Loaded& module = loaded();
  if (module.table == nullptr) base::panic("cannot load the network and archive module: " + module.failure);
  return *module.table;
}

std::optional<std::string_view> net_load_failure() {
  const Loaded& module = loaded();
  if (module.table != nullptr) return std::nullopt;
  return module.failure;
}

}  // namespace netmod
