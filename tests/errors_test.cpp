#include "src/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "download/error.h"
#include "src/dist/manifest.h"
#include "tests/support/scoped_env.h"

namespace vizadi {
namespace {

using std::filesystem::path;

base::IoError not_found() { return base::IoError(std::make_error_code(std::errc::no_such_file_or_directory)); }

// One row of the kind table: a kind and the four things read from it. The message usually includes
// the kind's field values, while the description is usually the general text without them. For
// kinds such as Msg, where the payload is the whole text, the two are equal.
struct KindCase {
  ErrorKind kind;
  std::size_t tag;
  std::string_view name;
  std::string message;
  std::string description;
};

// Typed from the kind list independently of the table in errors.cpp, so a
// slip in either shows up here.
TEST(ErrorKinds, MessagesAndDescriptions) {
  // Any error object stands in for a TOML parse error.
  std::shared_ptr<const base::ErrorObject> parse_error = std::make_shared<base::IoError>(not_found());
  const std::vector<KindCase> cases = {
      {kind::Msg{"free text"}, 0, "Msg", "free text", "free text"},
      {kind::Download{download::kind::HttpStatus{404}}, 1, "Download",
       "http request returned an unsuccessful status code: 404", "http request returned an unsuccessful status code"},
      {kind::Temp{TempError::CreatingFile{"/tmp/x", not_found()}}, 2, "Temp", "could not create temp file: /tmp/x",
       "could not create temp file"},
      {kind::Io{base::IoError(std::make_error_code(std::errc::no_such_file_or_directory), "custom text")}, 3, "Io",
       "custom text", "custom text"},
      {kind::LocatingWorkingDir{}, 4, "LocatingWorkingDir", "could not locate working directory",
       "could not locate working directory"},
      {kind::ReadingFile{"settings", "/h/settings.toml"}, 5, "ReadingFile",
       "could not read settings file: '/h/settings.toml'", "could not read file"},
      {kind::ReadingDirectory{"toolchains", "/h/t"}, 6, "ReadingDirectory",
       "could not read toolchains directory: '/h/t'", "could not read directory"},
      {kind::WritingFile{"settings", "/h/s"}, 7, "WritingFile", "could not write settings file: '/h/s'",
       "could not write file"},
      {kind::CreatingDirectory{"toolchain", "/h/t"}, 8, "CreatingDirectory",
       "could not create toolchain directory: '/h/t'", "could not create directory"},
      {kind::ExpectedType{"string", "a.b"}, 9, "ExpectedType", "expected type: 'string' for 'a.b'", "expected type"},
      {kind::FilteringFile{"component", "/a", "/b"}, 10, "FilteringFile",
       "could not copy component file from '/a' to '/b'", "could not copy file"},
      {kind::RenamingFile{"component", "/a", "/b"}, 11, "RenamingFile",
       "could not rename component file from '/a' to '/b'", "could not rename file"},
      {kind::RenamingDirectory{"component", "/a", "/b"}, 12, "RenamingDirectory",
       "could not rename component directory from '/a' to '/b'", "could not rename directory"},
      {kind::DownloadingFile{"https://h/f", "/d/f"}, 13, "DownloadingFile",
       "could not download file from 'https://h/f' to '/d/f'", "could not download file"},
      {kind::DownloadNotExists{"https://h/f", "/d/f"}, 14, "DownloadNotExists",
       "could not download file from 'https://h/f' to '/d/f'", "could not download file"},
      {kind::InvalidUrl{"ht!tp"}, 15, "InvalidUrl", "invalid url: ht!tp", "invalid url"},
      {kind::RunningCommand{"velkc\xff"}, 16, "RunningCommand", "command failed: 'velkc\xEF\xBF\xBD'",
       "command failed"},
      {kind::NotAFile{"/x"}, 17, "NotAFile", "not a file: '/x'", "not a file"},
      {kind::NotADirectory{"/x"}, 18, "NotADirectory", "not a directory: '/x'", "not a directory"},
      {kind::LinkingFile{"/a", "/b"}, 19, "LinkingFile", "could not create link from '/a' to '/b'",
       "could not link file"},
      {kind::LinkingDirectory{"/a", "/b"}, 20, "LinkingDirectory", "could not create link from '/a' to '/b'",
       "could not symlink directory"},
      {kind::CopyingDirectory{"/a", "/b"}, 21, "CopyingDirectory", "could not copy directory from '/a' to '/b'",
       "could not copy directory"},
      {kind::CopyingFile{"/a", "/b"}, 22, "CopyingFile", "could not copy file from '/a' to '/b'",
       "could not copy file"},
      {kind::RemovingFile{"component", "/x"}, 23, "RemovingFile", "could not remove 'component' file: '/x'",
       "could not remove file"},
      {kind::RemovingDirectory{"toolchain", "/x"}, 24, "RemovingDirectory",
       "could not remove 'toolchain' directory: '/x'", "could not remove directory"},
      {kind::SettingPermissions{"/x"}, 25, "SettingPermissions", "failed to set permissions for '/x'",
       "failed to set permissions"},
      {kind::GettingCwd{}, 26, "GettingCwd", "couldn't get current working directory",
       "couldn't get current working directory"},
      {kind::TolvaHome{}, 27, "TolvaHome", "couldn't find value of TOLVA_HOME", "couldn't find value of TOLVA_HOME"},
      {kind::VizadiHome{}, 28, "VizadiHome", "couldn't find value of VIZADI_HOME",
       "couldn't find value of VIZADI_HOME"},
      {kind::InvalidToolchainName{"x y"}, 29, "InvalidToolchainName", "invalid toolchain name: 'x y'",
       "invalid toolchain name"},
      {kind::InvalidCustomToolchainName{"x y"}, 30, "InvalidCustomToolchainName",
       "invalid custom toolchain name: 'x y'", "invalid custom toolchain name"},
      {kind::ChecksumFailed{"https://h/f", "aaa", "bbb"}, 31, "ChecksumFailed",
       "checksum failed, expected: 'aaa', calculated: 'bbb'", "checksum failed"},
      {kind::ComponentConflict{"velkc", "bin\\velkc.exe"}, 32, "ComponentConflict",
       "failed to install component: 'velkc', detected conflict: '\"bin\\\\velkc.exe\"'", "conflicting component"},
      {kind::ComponentMissingFile{"velkc", "bin/a"}, 33, "ComponentMissingFile",
       "failure removing component 'velkc', directory does not exist: '\"bin/a\"'", "missing file in component"},
      {kind::ComponentMissingDir{"velkc", "bin/a"}, 34, "ComponentMissingDir",
       "failure removing component 'velkc', directory does not exist: '\"bin/a\"'", "missing directory in component"},
      {kind::CorruptComponent{"velkc"}, 35, "CorruptComponent", "component manifest for 'velkc' is corrupt",
       "corrupt component manifest"},
      {kind::ExtractingPackage{}, 36, "ExtractingPackage",
       "failed to extract package (perhaps you ran out of disk space?)",
       "failed to extract package (perhaps you ran out of disk space?)"},
      {kind::BadInstallerVersion{"9"}, 37, "BadInstallerVersion", "unsupported installer version: 9",
       "unsupported installer version"},
      {kind::BadInstalledMetadataVersion{"9"}, 38, "BadInstalledMetadataVersion",
       "unsupported metadata version in existing installation: 9",
       "unsupported metadata version in existing installation"},
      {kind::ComponentDirPermissionsFailed{}, 39, "ComponentDirPermissionsFailed",
       "I/O error walking directory during install", "I/O error walking directory during install"},
      {kind::ComponentFilePermissionsFailed{}, 40, "ComponentFilePermissionsFailed",
       "error setting file permissions during install", "error setting file permissions during install"},
      {kind::ComponentDownloadFailed{"velkc"}, 41, "ComponentDownloadFailed", "component download failed for velkc",
       "component download failed"},
      {kind::Parsing{parse_error}, 42, "Parsing", "error parsing manifest", "error parsing manifest"},
      {kind::UnsupportedVersion{"3"}, 43, "UnsupportedVersion", "manifest version '3' is not supported",
       "unsupported manifest version"},
      {kind::MissingPackageForComponent{"velkc"}, 44, "MissingPackageForComponent",
       "server sent a broken manifest: missing package for component velkc", "missing package for component"},
      {kind::MissingPackageForRename{"velkc"}, 45, "MissingPackageForRename",
       "server sent a broken manifest: missing package for the target of a rename velkc",
       "missing package for the target of a rename"},
      {kind::UnknownMetadataVersion{"7"}, 47, "UnknownMetadataVersion", "unknown metadata version: '7'",
       "unknown metadata version"},
      {kind::ToolchainNotInstalled{"stable"}, 48, "ToolchainNotInstalled", "toolchain 'stable' is not installed",
       "toolchain is not installed"},
      {kind::OverrideToolchainNotInstalled{"stable"}, 49, "OverrideToolchainNotInstalled",
       "override toolchain 'stable' is not installed", "override toolchain is not installed"},
      {kind::BinaryNotFound{"mytool", "stable", false}, 50, "BinaryNotFound",
       "'mytool' is not installed for the toolchain 'stable'", "toolchain does not contain binary"},
      {kind::NeedMetadataUpgrade{}, 51, "NeedMetadataUpgrade",
       "vizadi's metadata is out of date. run `vizadi self upgrade-data`",
       "vizadi's metadata is out of date. run `vizadi self upgrade-data`"},
      {kind::UpgradeIoError{}, 52, "UpgradeIoError", "I/O error during upgrade", "I/O error during upgrade"},
      {kind::BadInstallerType{"a.zip"}, 53, "BadInstallerType", "invalid extension for installer: 'a.zip'",
       "invalid extension for installer"},
      {kind::ComponentsUnsupported{"stable"}, 54, "ComponentsUnsupported",
       "toolchain 'stable' does not support components", "toolchain does not support components"},
      {kind::UnknownComponent{"stable", "velk-std"}, 55, "UnknownComponent",
       "toolchain 'stable' does not contain component velk-std", "toolchain does not contain component"},
      {kind::AddingRequiredComponent{"stable", "velk-std"}, 56, "AddingRequiredComponent",
       "component velk-std was automatically added because it is required for toolchain 'stable'",
       "required component cannot be added"},
      {kind::ParsingSettings{parse_error}, 57, "ParsingSettings", "error parsing settings", "error parsing settings"},
      {kind::RemovingRequiredComponent{"stable", "velk-std"}, 58, "RemovingRequiredComponent",
       "component velk-std is required for toolchain 'stable' and cannot be removed",
       "required component cannot be removed"},
      {kind::NoExeName{}, 59, "NoExeName", "couldn't determine self executable name",
       "couldn't determine self executable name"},
  };
  EXPECT_EQ(std::variant_size_v<ErrorKind::Variant>, 60u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.kind.tag(), c.tag);
    EXPECT_EQ(c.kind.name(), c.name);
    EXPECT_EQ(c.kind.message(), c.message);
    EXPECT_EQ(c.kind.description(), c.description);
    // An error's message and description are its kind's.
    Error error(c.kind);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.description(), c.description);
  }
}

TEST(ErrorKinds, TempErrorTexts) {
  struct Case {
    TempError error;
    std::string message;
    std::string description;
  };
  const std::vector<Case> cases = {
      {TempError::CreatingRoot{"/t", not_found()}, "could not create temp root: /t", "could not create temp root"},
      {TempError::CreatingFile{"/t/f", not_found()}, "could not create temp file: /t/f", "could not create temp file"},
      {TempError::CreatingDirectory{"/t/d", not_found()}, "could not create temp directory: /t/d",
       "could not create temp directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.description(), c.description);
    ASSERT_NE(c.error.cause(), nullptr);
    EXPECT_EQ(c.error.cause()->message(), not_found().message());
  }
}

TEST(ErrorPaths, PlainFormReplacesInvalidSequences) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The literals around \xFF are split because a hex escape takes in all hex digits that follow
  // it, and b is one. E2 82 is the valid start of a three-byte sequence and so counts as one
  // error. In ED A0 80 the second byte can't follow ED, which allows 80 to 9F there, so the three
  // bytes are replaced one by one.
  const std::vector<Case> cases = {
      {"/plain/ascii", "/plain/ascii"},
      {"/caf\xC3\xA9", "/caf\xC3\xA9"},
      {"/a\xFF"
       "b",
       "/a\xEF\xBF\xBD"
       "b"},
      // A truncated sequence is one replacement; a stray continuation byte another.
      {"/\xE2\x82", "/\xEF\xBF\xBD"},
      {"/\x80\x80", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
      // An encoded surrogate is not text.
      {"/\xED\xA0\x80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // The two functions must agree on the same bytes. On POSIX a path keeps narrow bytes as given,
    // so invalid UTF-8 reaches path_text unchanged.
    EXPECT_EQ(path_text(path(c.bytes)), c.text) << c.bytes;
    EXPECT_EQ(os_text(c.bytes), c.text) << c.bytes;
  }
}

TEST(ErrorPaths, QuotedFormEscapes) {
  struct Case {
    std::string bytes;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"bin\\velkc.exe", R"("bin\\velkc.exe")"},
      {"a\"b", R"("a\"b")"},
      {"it's", R"("it\'s")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {"a b", R"("a b")"},
      {std::string("nul\0x", 5), R"("nul\u{0}x")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"del\x7F", R"("del\u{7f}")"},
      {"nbsp\xC2\xA0", R"("nbsp\u{a0}")"},
      {"zwsp\xE2\x80\x8B", R"("zwsp\u{200b}")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
      {"bad\xFF", R"("bad\xff")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_path(path(c.bytes)), c.quoted) << c.bytes;
}

TEST(ErrorMessages, BinaryNotFound) {
  struct Case {
    kind::BinaryNotFound k;
    std::string message;
  };
  // The hint names a component, which may differ from the tool: velk-gdb.exe leads to gdb-extras
  // and velkdoc to velkc. When the last field is true the command leaves out --toolchain, as the
  // first two rows show. A tool that the lookup doesn't find gets the first line alone, with no
  // newline after it.
  const std::vector<Case> cases = {
      {{"velkfmt.exe", "nightly", false},
       "'velkfmt.exe' is not installed for the toolchain 'nightly'\n"
       "To install, run `vizadi component add velkfmt --toolchain nightly`"},
      {{"velkfmt.exe", "nightly", true},
       "'velkfmt.exe' is not installed for the toolchain 'nightly'\nTo install, run `vizadi component add "
       "velkfmt`"},
      {{"velkdoc", "stable", true},
       "'velkdoc' is not installed for the toolchain 'stable'\nTo install, run `vizadi component add velkc`"},
      {{"velk-gdb.exe", "stable", true},
       "'velk-gdb.exe' is not installed for the toolchain 'stable'\nTo install, run `vizadi component add "
       "gdb-extras`"},
      {{"tolva-fmt", "stable", true},
       "'tolva-fmt' is not installed for the toolchain 'stable'\nTo install, run `vizadi component add "
       "velkfmt`"},
      // The lookup is exact and case-sensitive; the name ends at the first ".exe".
      {{"Velkc.exe", "stable", true}, "'Velkc.exe' is not installed for the toolchain 'stable'"},
      {{"velkc.exe.old", "stable", true},
       "'velkc.exe.old' is not installed for the toolchain 'stable'\nTo install, run `vizadi component add "
       "velkc`"},
      {{"unknown.exe", "nightly", false}, "'unknown.exe' is not installed for the toolchain 'nightly'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorKind(c.k).message(), c.message) << c.k.tool;
}

// ---- RequestedComponentsUnavailable ----

const std::string advice =
    "If you require these components, please install and use the latest successful build version,\n"
    "which you can find at https://velk-lang.org/tool-state/.\n"
    "\n"
    "After determining the correct date, install it with a command such as:\n"
    "\n"
    "    vizadi toolchain install nightly-2024-05-01\n"
    "\n"
    "Then you can use the toolchain with commands such as:\n"
    "\n"
    "    tolva +nightly-2024-05-01 build";

// Fills in just the name and, if given, the target. Without one, c.target keeps its default, which
// the messages treat as having no target to mention.
dist::Component component(std::string pkg, std::optional<std::string> target = std::nullopt) {
  dist::Component c;
  c.pkg = std::move(pkg);
  if (target) c.target = dist::TargetTriple(*target);
  return c;
}

std::string unavailable(std::vector<dist::Component> components, const dist::Manifest& manifest) {
  return ErrorKind(kind::RequestedComponentsUnavailable(std::move(components), manifest, "nightly")).message();
}

TEST(ErrorMessages, RequestedComponentsUnavailable) {
  dist::Manifest manifest;
  manifest.renames["velk-old"] = "velk-new";
  manifest.reverse_renames["velk-new"] = "velk-old";
  const std::string tail = " for channel 'nightly'\n" + advice;

  EXPECT_EQ(unavailable({component("velk-std", "i686-pc-windows-msvc")}, manifest),
            "component 'velk-std' for target 'i686-pc-windows-msvc' is unavailable for download" + tail);
  EXPECT_EQ(unavailable({component("velk-src")}, manifest), "component 'velk-src' is unavailable for download" + tail);
  // Same target: names only.
  EXPECT_EQ(unavailable({component("velk-std", "x"), component("velkc", "x")}, manifest),
            "some components unavailable for download: 'velk-std', 'velkc'" + tail);
  EXPECT_EQ(unavailable({component("velk-src"), component("velk-new")}, manifest),
            "some components unavailable for download: 'velk-src', 'velk-old'" + tail);
  // Different targets: each with its own, where it has one.
  EXPECT_EQ(unavailable({component("velk-std", "x"), component("velk-src"), component("velk-new", "y")}, manifest),
            "some components unavailable for download: 'velk-std' for target 'x', 'velk-src', "
            "'velk-old' for target 'y'" +
                tail);
  // A first component without target needs all without target to agree.
  EXPECT_EQ(unavailable({component("velk-src"), component("velk-std", "x")}, manifest),
            "some components unavailable for download: 'velk-src', 'velk-std' for target 'x'" + tail);
  // Absent later targets agree with the first one's.
  EXPECT_EQ(unavailable({component("velk-std", "x"), component("velk-src")}, manifest),
            "some components unavailable for download: 'velk-std', 'velk-src'" + tail);
}

TEST(ErrorMessages, ComponentDescription) {
  dist::Manifest manifest;
  // Filling the reverse map alone is enough for the old name to be found, so the description
  // doesn't depend on renames. A component without an entry, such as velk-std, keeps its own name.
  manifest.reverse_renames["velk-new"] = "velk-old";
  EXPECT_EQ(component_description(component("velk-std"), manifest), "'velk-std'");
  EXPECT_EQ(component_description(component("velk-std", "i686-pc-windows-msvc"), manifest),
            "'velk-std' for target 'i686-pc-windows-msvc'");
  EXPECT_EQ(component_description(component("velk-new", "x"), manifest), "'velk-old' for target 'x'");
}

TEST(ErrorMessages, RequestedComponentsUnavailableWithoutComponentsPanicsWhenMade) {
  dist::Manifest manifest;
  // The constructor has to panic by itself, before a message is asked for, so that an empty list
  // is stopped where the kind is made. If construction succeeds, FAIL reports it; an exception of
  // another type would pass this handler and fail the test as well.
  try {
    kind::RequestedComponentsUnavailable k({}, manifest, "nightly");
    FAIL() << "made without components";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "assertion failed: !cs.is_empty()");
  }
}

// ---- Cause chain ----

std::vector<std::string> chain(const base::ErrorObject& e) {
  std::vector<std::string> out;
  for (const auto* c = e.cause(); c != nullptr; c = c->cause()) out.push_back(c->message());
  return out;
}

TEST(ErrorCause, WithCauseKeepsTheCauseOutOfTheMessage) {
  Error inner = Error::with_cause(kind::ReadingFile{"settings", "/s"}, not_found());
  Error outer = Error::with_cause(kind::Msg{"loading failed"}, std::move(inner));
  EXPECT_EQ(outer.message(), "loading failed");
  EXPECT_EQ(chain(outer), (std::vector<std::string>{"could not read settings file: '/s'", not_found().message()}));
}

TEST(ErrorCause, SpecialCasesWithoutNextError) {
  Error temp(TempError(TempError::CreatingDirectory{"/t/d", not_found()}));
  EXPECT_EQ(temp.kind().tag(), 2u);
  EXPECT_EQ(temp.state().next_error, nullptr);
  EXPECT_EQ(chain(temp), std::vector<std::string>{not_found().message()});

  Error io(not_found());
  EXPECT_EQ(io.kind().tag(), 3u);
  EXPECT_EQ(io.message(), not_found().message());
  EXPECT_EQ(io.cause(), nullptr);

  Error from_code = Error::from_io(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(from_code.message(), base::IoError(std::make_error_code(std::errc::permission_denied)).message());

  EXPECT_EQ(Error(kind::NoExeName{}).cause(), nullptr);

  // A present next_error wins over the Temp kind's own I/O error.
  Error wrapped = Error::with_cause(kind::Temp{TempError::CreatingRoot{"/t", not_found()}},
                                    base::IoError(std::make_error_code(std::errc::io_error), "explicit cause"));
  EXPECT_EQ(chain(wrapped), std::vector<std::string>{"explicit cause"});
}

TEST(ErrorCause, DownloadErrorConvertsWithItsCauseAndBacktrace) {
  download::DownloadError d(download::kind::Msg{"error creating file for download"}, base::boxed(not_found()));
  const auto* backtrace = d.state().backtrace.get();
  Error e(std::move(d));
  EXPECT_EQ(e.kind().tag(), 1u);
  EXPECT_EQ(e.message(), "error creating file for download");
  EXPECT_EQ(chain(e), std::vector<std::string>{not_found().message()});
  EXPECT_EQ(e.backtrace().get(), backtrace);

  // As the cause of a program error, the download error keeps its own chain.
  Error outer = Error::with_cause(kind::DownloadingFile{"https://h/f", "/d"},
                                  download::DownloadError(download::kind::FileNotFound{}));
  EXPECT_EQ(chain(outer), std::vector<std::string>{"file not found"});
}

// ---- Result and TRY ----

download::DownloadResult<int> download_step(bool ok) {
  // This step and the three after it fail with different types: DownloadError, TempError,
  // std::error_code and Error. Together they exercise the conversions that all_steps needs to
  // return a Result.
  if (ok) return 7;
  return std::unexpected(download::DownloadError(download::kind::HttpStatus{500}));
}
// Has no value to yield, which covers TRY used as a plain statement.
std::expected<void, TempError> temp_step(bool ok) {
  if (ok) return {};
  return std::unexpected(TempError(TempError::CreatingRoot{"/t", not_found()}));
}
// Fails with a plain std::error_code, which names none of the program's kinds and has to arrive as
// Io.
std::expected<std::string, std::error_code> os_step(bool ok) {
  if (ok) return std::string("text");
  return std::unexpected(std::make_error_code(std::errc::permission_denied));
}
// Fails with an Error already, so its kind must come through unchanged.
Result<int> inner_step(bool ok) {
  if (ok) return 1;
  return std::unexpected(Error(kind::GettingCwd{}));
}

// failing is the index of the step that goes wrong, from 0 to 3, and -1 lets them all succeed. TRY
// yields the step's value or returns from this function with the error converted, so the steps
// after a failing one don't run.
Result<std::string> all_steps(int failing) {
  int a = TRY(download_step(failing != 0));
  TRY(temp_step(failing != 1));
  std::string s = TRY(os_step(failing != 2));
  int b = TRY(inner_step(failing != 3));
  // Reached when no step failed: a is 7 and b is 1, so "text" is followed by 8.
  return s + std::to_string(a + b);
}

TEST(ErrorResult, TryYieldsValuesAndConvertsErrors) {
  EXPECT_EQ(all_steps(-1).value(), "text8");
  // The tags show which conversion took place: 1 is Download, 2 is Temp and 3 is Io. Tag 26 is
  // GettingCwd from inner_step, passed on without another kind around it.
  EXPECT_EQ(all_steps(0).error().kind().tag(), 1u);
  EXPECT_EQ(all_steps(0).error().message(), "http request returned an unsuccessful status code: 500");
  EXPECT_EQ(all_steps(1).error().kind().tag(), 2u);
  EXPECT_EQ(all_steps(2).error().kind().tag(), 3u);
  EXPECT_EQ(all_steps(3).error().kind().tag(), 26u);
}

// ---- panic ----

struct Owner {
  // Points at a flag in the test's own frame, which has to outlive the Owner because the
  // destructor writes through it. That write is the evidence that the stack was unwound.
  bool* released;
  ~Owner() { *released = true; }
};

[[noreturn]] void fail_while_owning(bool* released) {
  // Has to be complete before the panic, since unwinding destroys just those objects whose
  // construction has finished.
  Owner owner{released};
  panic("invariant broken");
}

TEST(ErrorPanic, UnwindsThroughOwners) {
  bool released = false;
  try {
    fail_while_owning(&released);
  } catch (const Panic& p) {
    // By the time this handler runs, the frame of fail_while_owning has been unwound, so the flag
    // checked below already has its final value.
    EXPECT_EQ(p.message(), "invariant broken");
  }
  EXPECT_TRUE(released);
}

TEST(ErrorPanic, IsNoStandardException) {
  // A handler for std::exception in library code must not swallow a panic.
  bool caught_as_panic = false;
  try {
    // The inner handler is tried first. If Panic derived from std::exception it would be taken
    // there and FAIL would run; as it doesn't, the panic passes on to the outer handler, which
    // sets the flag.
    try {
      panic("x");
    } catch (const std::exception&) {
      FAIL() << "caught as std::exception";
    }
  } catch (const Panic&) {
    caught_as_panic = true;
  }
  EXPECT_TRUE(caught_as_panic);
}

// ---- Backtrace capture ----

// The environment as the process started, and the decision taken then: other
// tests in the same process may change the environment later.
const bool backtrace_wanted = [] {
  const char* value = std::getenv("VELK_BACKTRACE");
  // An unset variable and "0" both mean no capture, while another value such as "1" or "full"
  // turns it on. The rule is written out here, apart from the library, so that the library's
  // answer can be held against it.
  return value != nullptr && std::string_view(value) != "0";
}();
const bool backtrace_decided = base::backtrace_capture_enabled();

TEST(ErrorBacktrace, FollowsTheEnvironmentAtTheFirstError) {
  EXPECT_EQ(backtrace_decided, backtrace_wanted);

  // Later changes have no effect.
  test_support::ScopedEnv env;
  env.set("VELK_BACKTRACE", backtrace_wanted ? "0" : "1");
  EXPECT_EQ(base::backtrace_capture_enabled(), backtrace_wanted);

  Error plain(kind::NoExeName{});
  Error wrapping_os = Error::with_cause(kind::ReadingFile{"settings", "/s"}, not_found());
  Error converted(download::DownloadError(download::kind::FileNotFound{}));
  Error from_temp(TempError(TempError::CreatingRoot{"/t", not_found()}));
  for (const Error* e : {&plain, &wrapping_os, &converted, &from_temp}) {
    EXPECT_EQ(e->backtrace() != nullptr, backtrace_wanted) << e->kind().name();
  }
  if (backtrace_wanted) {
    EXPECT_FALSE(plain.backtrace()->to_string().empty());
  }

  // Wrapping an Error shares its backtrace, or its lack of one.
  const auto* shared = plain.backtrace().get();
  Error outer = Error::with_cause(kind::Msg{"outer"}, std::move(plain));
  EXPECT_EQ(outer.backtrace().get(), shared);
}

}  // namespace
}  // namespace vizadi
