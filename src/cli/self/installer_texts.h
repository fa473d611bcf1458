#pragma once
// The installer's and the uninstaller's long texts, as markdown for
// render_markdown. Values are put in so that they show as written: escaped
// in paragraph text, verbatim in code.
#include <filesystem>
#include <string>
#include <string_view>

namespace vizadi::cli {

// The vendor's site for Visual Studio downloads, which the build-tools text
// points to.
inline constexpr std::string_view VISUAL_STUDIO_DOWNLOADS_SITE = "https://visualstudio.microsoft.com";

// Why the installer asks before going on without the C++ build tools.
std::string build_tools_text();

// The installer's welcome, naming the bin folder; what it says of PATH
// depends on whether PATH is to be changed.
std::string welcome_text(const std::filesystem::path& bin_folder, bool no_modify_path);

// The three installation options above the installer's menu.
std::string options_text(std::string_view default_host_triple, std::string_view default_toolchain, bool no_modify_path);

// The installer's last words; `tolva_home` is the display_tolva_home text.
std::string closing_text(std::string_view tolva_home, bool no_modify_path);

// What self uninstall asks the user to confirm; `tolva_home` as above.
std::string uninstall_text(std::string_view tolva_home);

}  // namespace vizadi::cli
