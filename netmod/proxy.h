#pragma once
// The proxy of one request of the HTTP-client back end, from the proxy
// variables of the environment (read at every call; values that are not
// UTF-8 count as absent):
//   no_proxy (else NO_PROXY): "*" or an entry naming the host or one of its
//     parent domains means a direct connection;
//   https: https_proxy, else HTTPS_PROXY; http: http_proxy only;
//   ftp: ftp_proxy, else FTP_PROXY; then all_proxy, else ALL_PROXY.
// A value without "://" is taken as "http://" followed by it; a value that
// does not parse means none; a proxy URL without a port gets 8080.
#include <optional>

#include "download/url.h"

namespace download {

// The proxy to send a request for url through, or none for a direct one.
std::optional<Url> proxy_for_url(const Url& url);

}  // namespace download
