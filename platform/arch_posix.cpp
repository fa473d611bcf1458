#include <sys/utsname.h>

#include <string_view>

#include "platform/arch.h"

namespace platform {

ProcessorArchitecture native_processor_architecture() {
  struct utsname name {};
  if (::uname(&name) != 0) return ProcessorArchitecture::Unknown;
  // The kernel's machine name, not this program's own build.
  std::string_view machine(name.machine);
  if (machine == "x86_64") return ProcessorArchitecture::Amd64;
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
    return ProcessorArchitecture::Intel;
  return ProcessorArchitecture::Unknown;
}

}  // namespace platform
