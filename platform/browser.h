#pragma once
// Opening a document in the user's browser. Stands in for ShellExecuteW
// with the verb "open": the desktop's opener, xdg-open found on PATH, gets
// the path as its one argument (never through a shell).
#include <filesystem>

namespace platform {

// True when the opener was found, ran and exited with status 0.
bool open_in_browser(const std::filesystem::path& path);

}  // namespace platform
