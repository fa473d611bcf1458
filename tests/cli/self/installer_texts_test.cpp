#include "src/cli/self/installer_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "src/cli/console/markdown.h"
#include "tests/cli/fake_terminal.h"

namespace vizadi::cli {
namespace {

constexpr auto shown = &testing::shown_markdown;

TEST(InstallerTexts, BuildTools) {
  EXPECT_EQ(shown(build_tools_text()),
            "\n"
            "Velk Visual C++ prerequisites\n"
            "\n"
            "Velk requires the Microsoft C++ build tools for Visual Studio 2013 or later, \n"
            "but they don't seem to be installed.\n"
            "\n"
            "The easiest way to acquire the build tools is by installing Microsoft Visual \n"
            "C++ Build Tools 2019 which provides just the Visual C++ build tools:\n"
            "\n"
            "  https://visualstudio.microsoft.com/downloads/#build-tools-for-visual-studio-2019\n"
            "\n"
            "Please ensure the Windows 10 SDK component is included when installing the \n"
            "Visual C++ Build Tools.\n"
            "\n"
            "Alternately, you can install Visual Studio 2019, Visual Studio 2017, Visual \n"
            "Studio 2015, or Visual Studio 2013 and during install select the \"C++ tools\":\n"
            "\n"
            "  https://visualstudio.microsoft.com/downloads/\n"
            "\n"
            "Install the C++ build tools before proceeding.\n"
            "\n"
            "If you will be targeting the GNU ABI or otherwise know what you are doing then \n"
            "it is fine to continue installation without the build tools, but otherwise, \n"
            "install the C++ build tools before proceeding.\n");
}

TEST(InstallerTexts, Welcome) {
  const std::string head =
      "\n"
      "Welcome to Velk!\n"
      "\n"
      "This will download and install the official compiler for the Velk programming \n"
      "language, and its package manager, Tolva.\n"
      "\n"
      "It will add the tolva, velkc, vizadi and other commands to Tolva's bin \n"
      "directory, located at:\n"
      "\n"
      "  /home/user/.tolva/bin\n"
      "\n";
  const std::string tail =
      "\n"
      "You can uninstall at any time with vizadi self uninstall and these changes will\n"
      "be reverted.\n";
  EXPECT_EQ(shown(welcome_text("/home/user/.tolva/bin", false)),
            head +
                "This path will then be added to your PATH environment variable by modifying the\n"
                "HKEY_CURRENT_USER/Environment/PATH registry key.\n" +
                tail);
  EXPECT_EQ(shown(welcome_text("/home/user/.tolva/bin", true)),
            head +
                "This path needs to be in your PATH environment variable, but will not be added \n"
                "automatically.\n" +
                tail);
}

TEST(InstallerTexts, Options) {
  EXPECT_EQ(shown(options_text("x86_64-pc-windows-msvc", "stable", false)),
            "\n"
            "Current installation options:\n"
            "\n"
            "   default host triple: x86_64-pc-windows-msvc\n"
            "     default toolchain: stable\n"
            "  modify PATH variable: yes\n");
  EXPECT_EQ(shown(options_text("i686-pc-windows-gnu", "none", true)),
            "\n"
            "Current installation options:\n"
            "\n"
            "   default host triple: i686-pc-windows-gnu\n"
            "     default toolchain: none\n"
            "  modify PATH variable: no\n");
}

TEST(InstallerTexts, Closing) {
  const std::string head =
      "\n"
      "Velk is installed now. Great!\n"
      "\n"
      "To get started you need Tolva's bin directory (%USERPROFILE%\\.tolva\\bin) in \n";
  EXPECT_EQ(shown(closing_text("%USERPROFILE%\\.tolva", false)),
            head +
                "your PATH environment variable. Future applications will automatically have the\n"
                "correct environment, but you may need to restart your current shell.\n");
  EXPECT_EQ(shown(closing_text("%USERPROFILE%\\.tolva", true)),
            head + "your PATH environment variable. This has not been done automatically.\n");
}

TEST(InstallerTexts, UninstallConfirmation) {
  EXPECT_EQ(shown(uninstall_text("%USERPROFILE%\\.tolva")),
            "\n"
            "Thanks for hacking in Velk!\n"
            "\n"
            "This will uninstall all Velk toolchains and data, and remove \n"
            "%USERPROFILE%\\.tolva/bin from your PATH environment variable.\n");
}

// A home or a value with markdown characters in it shows as written, in
// paragraph text and in code alike.
TEST(InstallerTexts, ValuesShowAsWritten) {
  const std::string home = "/srv/a_b*c*/__x__/.tolva";
  EXPECT_NE(shown(welcome_text(home + "/bin", false)).find("\n  " + home + "/bin\n"), std::string::npos);
  EXPECT_NE(shown(closing_text(home, true)).find("(" + home + "\\bin)"), std::string::npos);
  EXPECT_NE(shown(uninstall_text(home)).find("\n" + home + "/bin from"), std::string::npos);
  EXPECT_NE(shown(options_text("x_y*z*", "`odd`", false)).find("host triple: x_y*z*\n     default toolchain: `odd`\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vizadi::cli
