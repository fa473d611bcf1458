/*
 * Fetches a small checksum file to disk, reads it back as UTF-8 text and cuts the hash from its
 * front; a failure at one step skips the rest.
 */
#include "src/utils/checksum.h"

#include <fmt/format.h>

#include <string_view>

#include "src/utils/download_file.h"
#include "src/utils/utils.h"

namespace vizadi::utils {
namespace {

constexpr std::size_t HASH_TEXT_LEN = 64;

// The leading hash of a checksum file: 64 bytes that end on a character
// boundary.
Result<std::string> leading_hash(std::string_view checksum_file, const download::Url& hash_url) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so one at index 64 means the cut would
  // split a character.
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  if (checksum_file.size() < HASH_TEXT_LEN ||
      (checksum_file.size() > HASH_TEXT_LEN && continuation(checksum_file[HASH_TEXT_LEN])))
    return std::unexpected(Error(kind::Msg{
        fmt::format("invalid checksum file from '{}': it must begin with a 64-character hash", hash_url.redacted())}));
  return std::string(checksum_file.substr(0, HASH_TEXT_LEN));
}

}  // namespace

Result<std::string> download_checksum(const download::Url& hash_url, const std::filesystem::path& path,
                                      const UtilsNotifyHandler& notify) {
  // No hasher is passed, and resume is off so that old content at `path` is not continued.
  TRY(download_file(hash_url, path, nullptr, false, notify, CHECKSUM_FILE_MAX_SIZE));
  const std::string checksum_file = TRY(read_file("hash", path));
  return leading_hash(checksum_file, hash_url);
}

}  // namespace vizadi::utils
