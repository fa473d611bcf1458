#pragma once
// The platform test program doubles as the child that some tests start:
// started with one of these variables set, it does that one job before any
// test runs, and exits.

namespace child_modes {

// Waits for its parent process (after the file VIZADI_TEST_WAIT_GATE names
// exists, when it is set), then appends "child waited, channel yes|no" as a
// line to the file this variable names.
inline constexpr const char* WAIT_FOR_PARENT = "VIZADI_TEST_WAIT_FOR_PARENT";
inline constexpr const char* WAIT_GATE = "VIZADI_TEST_WAIT_GATE";

// Waits until the file this variable names is gone (the file it was started
// from), then copies the running executable to that name plus ".copy".
inline constexpr const char* COPY_SELF = "VIZADI_TEST_COPY_SELF";

// Writes on standard output the numbers of its open descriptors, then the
// value of the wait-channel variable, then what descriptor 3 is, one line each.
inline constexpr const char* LIST_FDS = "VIZADI_TEST_LIST_FDS";

}  // namespace child_modes
