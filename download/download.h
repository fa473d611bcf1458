#pragma once
// Downloading one URL into one file, optionally continuing a partial file.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "download/error.h"
#include "download/url.h"

namespace download {

// Fetches url into path through backend. Each received chunk is in the file
// before callback (empty: none) hears of it; the file is flushed to disk at
// the end.
//
// Not resuming: the file is created or truncated. Resuming: an existing file
// is continued after its last byte; with a callback, ResumingPartialDownload
// is sent first and the file's bytes are replayed to it as DataReceived, so
// the callback sees the whole file. A missing or unreadable file is a fresh
// download.
// A failed transfer leaves the bytes written so far for a later resume.
//
// With max_size, a file that would grow beyond it (by a declared length or
// by the bytes received) fails with "the file to download is larger than
// its limit of {} bytes", and no byte beyond the limit is written.
DownloadResult<> download_to_path(DownloadBackend backend, const Url& url, const std::filesystem::path& path,
                                  bool resume, const DownloadCallback& callback,
                                  std::optional<std::uint64_t> max_size = std::nullopt);

// Loads the network and archive module that URLs, downloads, digests and
// unpacking need, if it is not yet loaded. Failure: the Msg "cannot load the
// network and archive module: " and what failed, the same at every call.
DownloadResult<> load_network_module();

// Whether a failed resumed download (its kind and cause) cannot go on from
// the partial file: the server answered 416 or ignored the range, which
// either back end refuses rather than append a whole body to old bytes.
bool is_refused_resume(const DownloadErrorKind& kind, const base::ErrorObject* cause);

}  // namespace download
