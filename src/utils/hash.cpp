/*
 * Wraps a SHA-256 digest from the netmod table: create, update any number of times, then finish
 * once for lowercase hex. A failing digest call panics instead of returning an error.
 */
#include "src/utils/hash.h"

#include <algorithm>

#include "netmod/table.h"
#include "src/errors.h"

namespace vizadi::utils {
void Sha256::Free::operator()(netmod::Sha256* digest) const noexcept { netmod::net().sha256_free(digest); }

Sha256::Sha256() : digest_(netmod::net().sha256_new()) {
  if (!digest_) panic("could not set up a SHA-256 digest");
}

void Sha256::update(std::span<const std::byte> bytes) {
  // An empty span may carry a null pointer, so it never reaches the table.
  if (bytes.empty()) return;
  if (!digest_ || !netmod::net().sha256_update(digest_.get(), bytes.data(), bytes.size()))
    panic("SHA-256 digest update failed");
}

std::string Sha256::finish_hex() && {
  unsigned char digest[32];
  if (!digest_ || !netmod::net().sha256_finish(digest_.get(), &digest)) panic("SHA-256 digest could not be finished");
  // Releases the digest, so a later update with data or a second finish panics.
  digest_.reset();
  constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof digest);
  for (unsigned char byte : digest) {
    // High half first: 0xa7 gives "a7", and 32 bytes give 64 characters.
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0xf]);
  }
  return hex;
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace vizadi::utils
