#pragma once
// The HTTP-client back end: file: URLs are read from the local file system,
// every other URL is fetched with the HTTP library behind our own request
// loop (redirects, proxies, limits).
#include <cstdint>
#include <string>

#include "download/error.h"
#include "download/url.h"

namespace download {

// Fetches url from byte offset on, reporting to callback. Redirects are
// followed up to 10 times, never from https to http; each request goes
// through the proxy proxy_for_url picks for it; a resumed request must be
// answered with 206. Bodies are delivered as sent, never decompressed.
// Connections are kept for the whole run, one per server (scheme, host,
// port, proxy), with one TLS context each; none reaches a child process.
DownloadResult<> http_client_download(const Url& url, std::uint64_t offset, const DownloadCallback& callback);

// What every network request of this back end shares, built once at the
// first network download of the process. The HTTP library has one client
// per server, so the shared client is this configuration together with the
// clients kept per server (http_client.cpp).
struct SharedHttpClient {
  std::string user_agent;  // names the HTTP library and its version
};

const SharedHttpClient& shared_http_client();

}  // namespace download
