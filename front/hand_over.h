#pragma once

namespace front {

// Hands this run, unchanged, to the inner program; when that cannot be
// done, the error report names the step that failed and the process ends
// with status 1.
[[noreturn]] void hand_over();

}  // namespace front
