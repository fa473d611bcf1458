#pragma once
// SHA-256 over a stream of bytes (OpenSSL's EVP digest, in the network
// module), and the text form that names files in the download cache and
// fills checksum files.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace netmod {
struct Sha256;
}

namespace vizadi::utils {

class Sha256 {
 public:
  Sha256();  // a failure to set up the digest is an invariant failure
  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;

  void update(std::span<const std::byte> bytes);
  // The digest of everything fed so far as 64 lower-case hex digits; the
  // hasher is spent afterwards.
  std::string finish_hex() &&;

 private:
  struct Free {
    void operator()(netmod::Sha256* digest) const noexcept;
  };
  std::unique_ptr<netmod::Sha256, Free> digest_;
};

// Exactly 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view text);

}  // namespace vizadi::utils
