#pragma once
// Whether a toolchain is installed, and what an install of it downloads
// with. Apart from the installing itself (src/toolchain/install.h), which a program
// that only runs tools does without.
#include "src/dist/download_cfg.h"
#include "src/errors.h"
#include "src/toolchain/toolchain.h"

namespace vizadi {

// Its directory, not followed, is a link (whether or not the target is
// there), or, followed, is a directory. The one test of "installed".
bool toolchain_exists(const Toolchain& toolchain);

// Whether the toolchain is there to be used: a change to it that a killed
// process left unfinished is finished first (one look when there is none),
// so that no tool runs from a half-changed prefix and an interrupted first
// install counts as missing.
Result<bool> toolchain_ready(const Toolchain& toolchain);

// The DownloadCfg of an install of this toolchain: borrows from it and from
// its Config, which must outlive it.
dist::DownloadCfg toolchain_download_cfg(const Toolchain& toolchain);

}  // namespace vizadi
