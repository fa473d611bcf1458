#include "src/cli/self/installer_texts.h"

#include <fmt/format.h>

#include "src/cli/console/markdown.h"
#include "src/errors.h"

namespace vizadi::cli {

std::string build_tools_text() {
  return fmt::format(R"(# Velk Visual C++ prerequisites

Velk requires the Microsoft C++ build tools for Visual Studio 2013 or
later, but they don't seem to be installed.

The easiest way to acquire the build tools is by installing Microsoft
Visual C++ Build Tools 2019 which provides just the Visual C++ build
tools:

    {0}/downloads/#build-tools-for-visual-studio-2019

Please ensure the Windows 10 SDK component is included when installing
the Visual C++ Build Tools.

Alternately, you can install Visual Studio 2019, Visual Studio 2017,
Visual Studio 2015, or Visual Studio 2013 and during install select
the "C++ tools":

    {0}/downloads/

_Install the C++ build tools before proceeding_.

If you will be targeting the GNU ABI or otherwise know what you are
doing then it is fine to continue installation without the build
tools, but otherwise, install the C++ build tools before proceeding.
)",
                     VISUAL_STUDIO_DOWNLOADS_SITE);
}

std::string welcome_text(const std::filesystem::path& bin_folder, bool no_modify_path) {
  std::string_view path_note = no_modify_path ? R"(This path needs to be in your `PATH` environment variable,
but will not be added automatically.)"
                                              : R"(This path will then be added to your `PATH` environment variable by
modifying the `HKEY_CURRENT_USER/Environment/PATH` registry key.)";
  return fmt::format(R"(
# Welcome to Velk!

This will download and install the official compiler for the Velk
programming language, and its package manager, Tolva.

It will add the `tolva`, `velkc`, `vizadi` and other commands to
Tolva's bin directory, located at:

{}
{}

You can uninstall at any time with `vizadi self uninstall` and
these changes will be reverted.
)",
                     markdown_code_block(path_text(bin_folder)), path_note);
}

std::string options_text(std::string_view default_host_triple, std::string_view default_toolchain,
                         bool no_modify_path) {
  return fmt::format(R"(Current installation options:

- ` `default host triple: {}
- `   `default toolchain: {}
- modify PATH variable: {}
)",
                     markdown_code(default_host_triple), markdown_code(default_toolchain),
                     markdown_code(no_modify_path ? "no" : "yes"));
}

std::string closing_text(std::string_view tolva_home, bool no_modify_path) {
  std::string_view path_note = no_modify_path ? R"(environment variable. This has not been done automatically.)"
                                              : R"(environment variable. Future applications will automatically have the
correct environment, but you may need to restart your current shell.)";
  return fmt::format(R"(# Velk is installed now. Great!

To get started you need Tolva's bin directory ({}\bin) in your `PATH`
{}
)",
                     markdown_text(tolva_home), path_note);
}

std::string uninstall_text(std::string_view tolva_home) {
  return fmt::format(R"(# Thanks for hacking in Velk!

This will uninstall all Velk toolchains and data, and remove
{} from your `PATH` environment variable.

)",
                     markdown_code(std::string(tolva_home) + "/bin"));
}

}  // namespace vizadi::cli
