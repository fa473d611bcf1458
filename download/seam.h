#pragma once
// The download library's side of the module seam (netmod/table.h): its
// calls into the module, and what comes back turned into its own types.
#include <cstdint>

#include "download/error.h"
#include "download/url.h"
#include "netmod/table.h"

namespace download::seam {

// A download by one of the module's back ends, as netmod/curl.h and
// netmod/http_client.h describe it. The callback runs on this side of the
// seam: its error is the result unchanged, and what it throws is thrown
// again here once the module has stopped.
DownloadResult<> fetch(DownloadBackend backend, const Url& url, std::uint64_t offset, const DownloadCallback& callback);

// A panic inside the module, raised again as the program's own.
[[noreturn]] void panic_from(const netmod::Failure& failure);

}  // namespace download::seam
