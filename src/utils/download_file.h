#pragma once
// The program's one way to download: every manifest, checksum file,
// package and installer goes through download_file, which chooses the
// transfer back end, feeds an optional SHA-256 hasher, reports progress as
// utilities notifications and names the URL and target of a failure.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "download/error.h"
#include "download/url.h"
#include "src/errors.h"
#include "src/notifications.h"
#include "src/utils/hash.h"

namespace vizadi::utils {

// Limits of what is downloaded to be read whole: checksum files, of which
// only the first 64 characters count; channel manifests, whose reading
// costs several times their size (a real one is about 1 MiB); and channel
// lists and other small documents.
inline constexpr std::uint64_t CHECKSUM_FILE_MAX_SIZE = 4 * 1024;
inline constexpr std::uint64_t MANIFEST_MAX_SIZE = 16 * 1024 * 1024;
inline constexpr std::uint64_t DOCUMENT_MAX_SIZE = 64 * 1024 * 1024;

// The libcurl back end when VIZADI_USE_CURL is present in the environment
// (whatever its value, an empty one too), else the HTTP client; read at
// every call.
download::DownloadBackend download_backend();

// Fetches url into path (resume: continue an existing file, whose bytes
// reach the hasher first). Sends DownloadingFile, UsingCurl or
// UsingHttpClient, the progress of the transfer and, on success only,
// DownloadFinished. A failure is DownloadNotExists when the resource is
// missing (a status of 400 to 499, or a missing file behind a file: URL),
// else DownloadingFile; either is caused by the download error. What was
// written stays in the file. With max_size, a larger file fails (as
// DownloadingFile) before a byte beyond the limit is written.
Result<> download_file(const download::Url& url, const std::filesystem::path& path, Sha256* hasher, bool resume,
                       const UtilsNotifyHandler& notify, std::optional<std::uint64_t> max_size = std::nullopt);

// The download callback: feeds received data to the hasher (when given),
// then passes each event on as its notification. Never stops the transfer.
download::DownloadResult<> notify_download_event(const download::DownloadEvent& event, Sha256* hasher,
                                                 const UtilsNotifyHandler& notify);

}  // namespace vizadi::utils
