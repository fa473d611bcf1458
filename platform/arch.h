#pragma once
// The machine's processor. Stands in for GetNativeSystemInfo's
// wProcessorArchitecture (the native architecture, also under emulation);
// the values are those of PROCESSOR_ARCHITECTURE_*.
#include <cstdint>

namespace platform {

enum class ProcessorArchitecture : std::uint16_t {
  Intel = 0,  // x86
  Amd64 = 9,  // x64
  Unknown = 0xffff,
};

ProcessorArchitecture native_processor_architecture();

}  // namespace platform
