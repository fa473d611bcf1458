#pragma once
// Checksum files: the ".sha256" file that a server publishes beside a
// download, whose first 64 characters are the download's SHA-256 in hex.
#include <filesystem>
#include <string>

#include "download/url.h"
#include "src/errors.h"
#include "src/notifications.h"

namespace vizadi::utils {

// Downloads the checksum file at hash_url into `path` (at most
// CHECKSUM_FILE_MAX_SIZE bytes) and gives the hash it begins with. A file
// that does not begin with 64 characters is a Msg error naming the URL;
// download failures are those of download_file.
Result<std::string> download_checksum(const download::Url& hash_url, const std::filesystem::path& path,
                                      const UtilsNotifyHandler& notify);

}  // namespace vizadi::utils
