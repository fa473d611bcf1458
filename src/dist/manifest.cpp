/*
 * Supplies the keyed text hash of the manifest model's maps and the out-of-line equality
 * functions.
 */
#include "src/dist/manifest.h"

#include <cstdint>
#include <functional>
#include <random>

namespace vizadi::dist {

namespace {

std::uint64_t process_hash_key() {
  // Drawn once and then fixed for the process: a key that changed later would make existing map
  // entries impossible to find.
  static const std::uint64_t key = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  return key;
}

// splitmix64's finaliser: spreads the keyed hash over every bucket bit.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

std::size_t TextHash::operator()(std::string_view text) const noexcept {
  // The key goes in before mixing, so it influences the whole result.
  return static_cast<std::size_t>(mix(std::hash<std::string_view>{}(text) ^ process_hash_key()));
}

bool targeted_package_eq(const TargetedPackage& a, const TargetedPackage& b) { return a == b; }

bool operator==(const Wildcard& a, const Wildcard& b) { return targeted_package_eq(a.build, b.build); }

bool manifest_eq(const Manifest& a, const Manifest& b) { return a == b; }

}  // namespace vizadi::dist
