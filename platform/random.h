#pragma once
// Random numbers from the operating system. Stands in for BCryptGenRandom
// with the system-preferred generator: cryptographically strong bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace platform {

// Fills the buffer from the operating system's random source.
std::expected<void, std::error_code> fill_random(std::span<std::byte> out);

// A 32-bit value from this thread's generator, which is seeded from, and
// refilled from, the operating system's random source.
std::expected<std::uint32_t, std::error_code> thread_random_u32();

}  // namespace platform
