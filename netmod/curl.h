#pragma once
// The libcurl back end: one easy handle per thread, made at the thread's
// first download and reused (never reset) by the later ones, so that open
// connections are reused; every option is set again at each download.
// Nothing the handle keeps open (connections, libcurl's own socket pair)
// reaches a child process.
#include <cstdint>

#include "download/error.h"
#include "download/url.h"

namespace download {

// Fetches url from byte offset on, reporting to callback. Only file, http
// and https, and of a file: URL only a regular file. At most 10 redirects,
// never from https to http; 30 s to connect and at most 30 s without
// progress (see transport.h). An error the callback returns is the
// result, unchanged. Starting a download from inside a callback of another
// on the same thread is an internal invariant failure.
DownloadResult<> curl_download(const Url& url, std::uint64_t offset, const DownloadCallback& callback);

}  // namespace download
