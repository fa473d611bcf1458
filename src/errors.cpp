/*
 * Turns error values into text and links them to their causes. One compile-time table, kinds,
 * holds a row per error kind, and ErrorKindTable answers name, message and description by looking
 * up the current alternative there. Rows either fill a fixed format from the kind's fields or call
 * a function, such as the two longer message builders below. Paths and operating-system text may
 * hold bytes that are not UTF-8, so the text helpers share one decoder and differ in how they show
 * bad bytes. Error's constructors decide whether a lower failure sits inside the kind or in the
 * state's next_error, and cause() has to look in both places.
 */
#include "src/errors.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <tuple>

#include "base/overloaded.h"
#include "platform/exe_suffix.h"
#include "src/dist/manifest_lookup.h"
#include "src/proxy_tools.h"
#include "src/text_table.h"
#include "src/utils/unicode.h"

namespace vizadi {

using text_table::computed;
using text_table::fill;
using text_table::values;

namespace {

using text_table::its_description;

// Short for the table below.
template <class K, class M, class D>
consteval auto row(const char* name, M message, D description) {
  // K has to be named at each use, as no argument reveals it. Being consteval, a row is built
  // while compiling, so a message or description that is no constant expression fails the build
  // instead of costing work at startup.
  return text_table::kind_row<K>(name, message, description);
}

// Declared ahead of the table because its lambdas call them. The lambdas are generic, and
// argument-dependent lookup on a kind:: type would search namespace kind, not this unnamed one, so
// without these lines the calls would not resolve.
std::string requested_components_unavailable_message(const kind::RequestedComponentsUnavailable& k);
std::string binary_not_found_message(const kind::BinaryNotFound& k);

// Every kind in tag order: name, message, description.
constexpr auto kinds = std::tuple{
    row<kind::Msg>("Msg", computed([](auto& k) { return k.text; }), computed([](auto& k) { return k.text; })),
    row<kind::Download>("Download", computed([](auto& k) { return k.kind.message(); }),
                        computed([](auto& k) { return k.kind.description(); })),
    row<kind::Temp>("Temp", computed([](auto& k) { return k.error.message(); }),
                    computed([](auto& k) { return k.error.description(); })),
    row<kind::Io>("Io", computed([](auto& k) { return k.error.message(); }),
                  computed([](auto& k) { return k.error.description(); })),
    row<kind::LocatingWorkingDir>("LocatingWorkingDir", its_description, "could not locate working directory"),
    row<kind::ReadingFile>("ReadingFile",
                           fill("could not read {} file: '{}'", [](auto& k) { return values(k.name, k.path); }),
                           "could not read file"),
    row<kind::ReadingDirectory>(
        "ReadingDirectory", fill("could not read {} directory: '{}'", [](auto& k) { return values(k.name, k.path); }),
        "could not read directory"),
    row<kind::WritingFile>("WritingFile",
                           fill("could not write {} file: '{}'", [](auto& k) { return values(k.name, k.path); }),
                           "could not write file"),
    row<kind::CreatingDirectory>(
        "CreatingDirectory",
        fill("could not create {} directory: '{}'", [](auto& k) { return values(k.name, k.path); }),
        "could not create directory"),
    row<kind::ExpectedType>("ExpectedType",
                            fill("expected type: '{}' for '{}'", [](auto& k) { return values(k.type_name, k.key); }),
                            "expected type"),
    row<kind::FilteringFile>(
        "FilteringFile",
        fill("could not copy {} file from '{}' to '{}'", [](auto& k) { return values(k.name, k.src, k.dest); }),
        "could not copy file"),
    row<kind::RenamingFile>(
        "RenamingFile",
        fill("could not rename {} file from '{}' to '{}'", [](auto& k) { return values(k.name, k.src, k.dest); }),
        "could not rename file"),
    row<kind::RenamingDirectory>(
        "RenamingDirectory",
        fill("could not rename {} directory from '{}' to '{}'", [](auto& k) { return values(k.name, k.src, k.dest); }),
        "could not rename directory"),
    row<kind::DownloadingFile>(
        "DownloadingFile",
        fill("could not download file from '{}' to '{}'", [](auto& k) { return values(k.url, k.path); }),
        "could not download file"),
    row<kind::DownloadNotExists>(
        "DownloadNotExists",
        fill("could not download file from '{}' to '{}'", [](auto& k) { return values(k.url, k.path); }),
        "could not download file"),
    row<kind::InvalidUrl>("InvalidUrl", fill("invalid url: {}", [](auto& k) { return values(k.url); }), "invalid url"),
    row<kind::RunningCommand>("RunningCommand",
                              fill("command failed: '{}'", [](auto& k) { return values(os_text(k.name)); }),
                              "command failed"),
    row<kind::NotAFile>("NotAFile", fill("not a file: '{}'", [](auto& k) { return values(k.path); }), "not a file"),
    row<kind::NotADirectory>("NotADirectory", fill("not a directory: '{}'", [](auto& k) { return values(k.path); }),
                             "not a directory"),
    row<kind::LinkingFile>(
        "LinkingFile", fill("could not create link from '{}' to '{}'", [](auto& k) { return values(k.src, k.dest); }),
        "could not link file"),
    row<kind::LinkingDirectory>(
        "LinkingDirectory",
        fill("could not create link from '{}' to '{}'", [](auto& k) { return values(k.src, k.dest); }),
        "could not symlink directory"),
    row<kind::CopyingDirectory>(
        "CopyingDirectory",
        fill("could not copy directory from '{}' to '{}'", [](auto& k) { return values(k.src, k.dest); }),
        "could not copy directory"),
    row<kind::CopyingFile>("CopyingFile",
                           fill("could not copy file from '{}' to '{}'", [](auto& k) { return values(k.src, k.dest); }),
                           "could not copy file"),
    row<kind::RemovingFile>("RemovingFile",
                            fill("could not remove '{}' file: '{}'", [](auto& k) { return values(k.name, k.path); }),
                            "could not remove file"),
    row<kind::RemovingDirectory>(
        "RemovingDirectory",
        fill("could not remove '{}' directory: '{}'", [](auto& k) { return values(k.name, k.path); }),
        "could not remove directory"),
    row<kind::SettingPermissions>("SettingPermissions",
                                  fill("failed to set permissions for '{}'", [](auto& k) { return values(k.path); }),
                                  "failed to set permissions"),
    row<kind::GettingCwd>("GettingCwd", its_description, "couldn't get current working directory"),
    row<kind::TolvaHome>("TolvaHome", its_description, "couldn't find value of TOLVA_HOME"),
    row<kind::VizadiHome>("VizadiHome", its_description, "couldn't find value of VIZADI_HOME"),
    row<kind::InvalidToolchainName>("InvalidToolchainName",
                                    fill("invalid toolchain name: '{}'", [](auto& k) { return values(k.name); }),
                                    "invalid toolchain name"),
    row<kind::InvalidCustomToolchainName>(
        "InvalidCustomToolchainName",
        fill("invalid custom toolchain name: '{}'", [](auto& k) { return values(k.name); }),
        "invalid custom toolchain name"),
    row<kind::ChecksumFailed>("ChecksumFailed",
                              fill("checksum failed, expected: '{}', calculated: '{}'",
                                   [](auto& k) { return values(k.expected, k.calculated); }),
                              "checksum failed"),
    row<kind::ComponentConflict>("ComponentConflict",
                                 fill("failed to install component: '{}', detected conflict: '{}'",
                                      [](auto& k) { return values(k.name, quoted_path(k.path)); }),
                                 "conflicting component"),
    row<kind::ComponentMissingFile>("ComponentMissingFile",
                                    fill("failure removing component '{}', directory does not exist: '{}'",
                                         [](auto& k) { return values(k.name, quoted_path(k.path)); }),
                                    "missing file in component"),
    row<kind::ComponentMissingDir>("ComponentMissingDir",
                                   fill("failure removing component '{}', directory does not exist: '{}'",
                                        [](auto& k) { return values(k.name, quoted_path(k.path)); }),
                                   "missing directory in component"),
    row<kind::CorruptComponent>(
        "CorruptComponent", fill("component manifest for '{}' is corrupt", [](auto& k) { return values(k.component); }),
        "corrupt component manifest"),
    row<kind::ExtractingPackage>("ExtractingPackage", its_description,
                                 "failed to extract package (perhaps you ran out of disk space?)"),
    row<kind::BadInstallerVersion>("BadInstallerVersion",
                                   fill("unsupported installer version: {}", [](auto& k) { return values(k.version); }),
                                   "unsupported installer version"),
    row<kind::BadInstalledMetadataVersion>(
        "BadInstalledMetadataVersion",
        fill("unsupported metadata version in existing installation: {}", [](auto& k) { return values(k.version); }),
        "unsupported metadata version in existing installation"),
    row<kind::ComponentDirPermissionsFailed>("ComponentDirPermissionsFailed", its_description,
                                             "I/O error walking directory during install"),
    row<kind::ComponentFilePermissionsFailed>("ComponentFilePermissionsFailed", its_description,
                                              "error setting file permissions during install"),
    row<kind::ComponentDownloadFailed>(
        "ComponentDownloadFailed",
        fill("component download failed for {}", [](auto& k) { return values(k.component); }),
        "component download failed"),
    row<kind::Parsing>("Parsing", its_description, "error parsing manifest"),
    row<kind::UnsupportedVersion>(
        "UnsupportedVersion", fill("manifest version '{}' is not supported", [](auto& k) { return values(k.version); }),
        "unsupported manifest version"),
    row<kind::MissingPackageForComponent>("MissingPackageForComponent",
                                          fill("server sent a broken manifest: missing package for component {}",
                                               [](auto& k) { return values(k.component); }),
                                          "missing package for component"),
    row<kind::MissingPackageForRename>(
        "MissingPackageForRename",
        fill("server sent a broken manifest: missing package for the target of a rename {}",
             [](auto& k) { return values(k.name); }),
        "missing package for the target of a rename"),
    row<kind::RequestedComponentsUnavailable>(
        "RequestedComponentsUnavailable", computed([](auto& k) { return requested_components_unavailable_message(k); }),
        "some requested components are unavailable to download"),
    row<kind::UnknownMetadataVersion>("UnknownMetadataVersion",
                                      fill("unknown metadata version: '{}'", [](auto& k) { return values(k.version); }),
                                      "unknown metadata version"),
    row<kind::ToolchainNotInstalled>(
        "ToolchainNotInstalled", fill("toolchain '{}' is not installed", [](auto& k) { return values(k.toolchain); }),
        "toolchain is not installed"),
    row<kind::OverrideToolchainNotInstalled>(
        "OverrideToolchainNotInstalled",
        fill("override toolchain '{}' is not installed", [](auto& k) { return values(k.toolchain); }),
        "override toolchain is not installed"),
    row<kind::BinaryNotFound>("BinaryNotFound", computed([](auto& k) { return binary_not_found_message(k); }),
                              "toolchain does not contain binary"),
    row<kind::NeedMetadataUpgrade>("NeedMetadataUpgrade", its_description,
                                   "vizadi's metadata is out of date. run `vizadi self upgrade-data`"),
    row<kind::UpgradeIoError>("UpgradeIoError", its_description, "I/O error during upgrade"),
    row<kind::BadInstallerType>("BadInstallerType",
                                fill("invalid extension for installer: '{}'", [](auto& k) { return values(k.name); }),
                                "invalid extension for installer"),
    row<kind::ComponentsUnsupported>(
        "ComponentsUnsupported",
        fill("toolchain '{}' does not support components", [](auto& k) { return values(k.toolchain); }),
        "toolchain does not support components"),
    row<kind::UnknownComponent>(
        "UnknownComponent",
        fill("toolchain '{}' does not contain component {}", [](auto& k) { return values(k.toolchain, k.component); }),
        "toolchain does not contain component"),
    row<kind::AddingRequiredComponent>(
        "AddingRequiredComponent",
        fill("component {} was automatically added because it is required for toolchain '{}'",
             [](auto& k) { return values(k.component, k.toolchain); }),
        "required component cannot be added"),
    row<kind::ParsingSettings>("ParsingSettings", its_description, "error parsing settings"),
    row<kind::RemovingRequiredComponent>("RemovingRequiredComponent",
                                         fill("component {} is required for toolchain '{}' and cannot be removed",
                                              [](auto& k) { return values(k.component, k.toolchain); }),
                                         "required component cannot be removed"),
    row<kind::NoExeName>("NoExeName", its_description, "couldn't determine self executable name"),
};

// Both constants only fill the help text below. The date is a sample shown in the two commands;
// the reader is told to find the real one on the page.
constexpr std::string_view tool_state_page = "https://velk-lang.org/tool-state/";
constexpr std::string_view example_date = "2024-05-01";

// Builds a headline naming the components, then adds fixed advice. Indexing cs[0] without a check
// relies on the kind's constructor, which panics on an empty list.
std::string requested_components_unavailable_message(const kind::RequestedComponentsUnavailable& k) {
  const auto& cs = k.components();
  const auto& manifest = k.manifest();
  std::string first;
  if (cs.size() == 1) {
    // A lone component is described in full, so its target is named whenever it has one.
    first = fmt::format("component {} is unavailable for download", component_description(cs[0], manifest));
  } else {
    // The first component's target is the yardstick and may itself be none. A component without a
    // target leaves same_target alone; one with a target clears it unless it equals the yardstick.
    const auto& target = cs[0].target;
    bool same_target = true;
    for (const auto& c : cs) same_target = same_target && (!c.target || c.target == target);
    std::string list;
    for (const auto& c : cs) {
      if (!list.empty()) list += ", ";
      // With one shared target the names stand alone, as in 'a', 'b'. Otherwise each entry carries
      // its own target, as in 'a' for target 'x', 'b' for target 'y', because a bare name would
      // not tell which one is missing.
      list += same_target ? fmt::format("'{}'", dist::component_short_name(c, manifest))
                          : component_description(c, manifest);
    }
    first = "some components unavailable for download: " + list;
  }
  // The five placeholders are filled strictly in order: headline, channel, page, then the date
  // twice. Moving a line of the text means moving its argument too.
  return fmt::format(
      "{} for channel '{}'\n"
      "If you require these components, please install and use the latest successful build version,\n"
      "which you can find at {}.\n"
      "\n"
      "After determining the correct date, install it with a command such as:\n"
      "\n"
      "    vizadi toolchain install nightly-{}\n"
      "\n"
      "Then you can use the toolchain with commands such as:\n"
      "\n"
      "    tolva +nightly-{} build",
      first, k.toolchain(), tool_state_page, example_date, example_date);
}

std::string binary_not_found_message(const kind::BinaryNotFound& k) {
  std::string_view tool = k.tool;
  tool = tool.substr(0, tool.find(platform::EXE_SUFFIX));
  std::string hint;
  // The hint is added only if the lookup finds an entry, which also supplies the component to
  // install. Otherwise hint stays empty and the message is a single line.
  if (const ProxyTool* entry = find_proxy_tool(tool)) {
    hint = fmt::format("\nTo install, run `vizadi component add {}", entry->component);
    // The option is written only for a toolchain that is not the default. For component c and
    // toolchain t the command reads vizadi component add c --toolchain t.
    if (!k.is_default) hint += fmt::format(" --toolchain {}", k.toolchain);
    // Closes the backtick opened in the first hint format. It has to come after the optional part,
    // so that the whole command stands between the two marks.
    hint += "`";
  }
  // Quotes k.tool as it was stored; the shortened tool above serves only the lookup. The hint
  // brings its own leading newline, so nothing needs to separate it here.
  return fmt::format("'{}' is not installed for the toolchain '{}'{}", k.tool, k.toolchain, hint);
}

// One step of UTF-8 decoding from s[i]: a code point, or none for the maximal
// invalid subpart that was skipped. Advances i past what it read.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers. The
  // cast keeps the range tests below meaningful.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
  // The caller must pass i < s.size(), since the lead byte is read unchecked. It is consumed
  // whatever follows, so each call advances i by at least one and the callers' loops end.
  unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  std::size_t length;
  char32_t code;
  // Most lead bytes accept 0x80 to 0xBF as the second byte. Four of them narrow that: 0xE0 and
  // 0xF0 raise the lower limit to shut out overlong forms, 0xED lowers the upper one to shut out
  // surrogates, and 0xF4 lowers it to stop at U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII. The mask keeps
  // the payload bits of the lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards cannot start a sequence. Each is
    // skipped alone, so C0 80 counts as two invalid parts.
    return std::nullopt;
  }
  for (std::size_t n = 1; n < length; ++n) {
    // The text may end in the middle of a sequence. What was read so far is then one invalid part,
    // and i equals s.size().
    if (i >= s.size()) return std::nullopt;
    unsigned char c = byte(i);
    // Returns without consuming the offending byte, since it may begin a valid character. In E2 82
    // 41 the first two bytes form one invalid part, and the next call decodes 41 as the letter A.
    if (n == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return std::nullopt;
    // Each continuation byte adds six bits. For E2 82 AC, code goes from 0x2 to 0x82 and then to
    // 0x20AC, the euro sign.
    code = (code << 6) | (c & 0x3F);
    ++i;
  }
  return code;
}

// Control, format, separator, private-use and non-character code points;
// the plain space is printable.
bool is_printable(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  // Both ends of each range are inclusive. A new entry changes what quoted_path writes out as an
  // escape.
  static constexpr Range unprintable[] = {
      {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x061C, 0x061C},   {0x1680, 0x1680},    {0x180E, 0x180E},
      {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000},   {0xD800, 0xDFFF},    {0xE000, 0xF8FF},
      {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  // Catches the last two code points of every plane with one test: the mask drops the plane and
  // the lowest bit, so 0xFFFF and 0x1FFFE both give 0xFFFE. U+FFFD gives 0xFFFC and passes.
  if ((c & 0xFFFE) == 0xFFFE) return false;
  for (const auto& r : unprintable) {
    if (c >= r.first && c <= r.last) return false;
  }
  return true;
}

}  // namespace

// Valid text comes out unchanged, and an empty string stays empty.
std::string os_text(std::string_view text) {
  std::string out;
  // A starting size, not a limit: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // One replacement character stands for each invalid part, not for each byte, so a cut-off E2
    // 82 yields one.
    utils::append_utf8(out, next_code_point(text, i).value_or(U'\uFFFD'));
  }
  return out;
}

// Meant for display only. Different paths can give the same text once bad bytes are replaced, so
// the result must not be used to open a file.
std::string path_text(const std::filesystem::path& path) { return os_text(path.native()); }

// Unlike path_text, this keeps bad bytes visible as escapes, so names that differ only in such
// bytes remain distinct in a message.
std::string quoted_path(const std::filesystem::path& path) {
  std::string_view text = path.native();
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    // Remembers where the part began, because the decoder reports an invalid one only by returning
    // none and moving i. The bytes from start up to i are then the ones to escape: a cut-off E2 82
    // becomes \xe2\x82.
    std::size_t start = i;
    auto c = next_code_point(text, i);
    if (!c) {
      // Bytes that are not UTF-8 at all, one escape each.
      for (; start < i; ++start)
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[start]));
      continue;
    }
    // These cases must come before the printable test. Backslash and quotes are printable and
    // would go out bare, where a double quote would seem to end the literal; tab, return and
    // newline would get the longer numeric form.
    switch (*c) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\'': out += "\\'"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      default:
        if (is_printable(*c)) {
          utils::append_utf8(out, *c);
        } else {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(*c));
        }
    }
  }
  out += '"';
  return out;
}

std::string component_description(const dist::Component& component, const dist::Manifest& manifest) {
  // The early return also guards the dereference of the optional target in the next line.
  if (!component.target) return fmt::format("'{}'", dist::component_short_name(component, manifest));
  return fmt::format("'{}' for target '{}'", dist::component_short_name(component, manifest), *component.target);
}

// ---- TempError ----

const std::filesystem::path& TempError::path() const {
  // The explicit return type matters: with a deduced one the lambda would return a copy, and this
  // method would hand out a reference to a dead temporary. The generic lambda needs every
  // alternative to have a member called path.
  return std::visit([](const auto& v) -> const std::filesystem::path& { return v.path; }, value);
}

// cause() publishes the address of this result, so it must refer into the stored variant. It stays
// valid only while this TempError lives and value is not reassigned.
const base::IoError& TempError::io_error() const {
  return std::visit([](const auto& v) -> const base::IoError& { return v.error; }, value);
}

// There is one handler per alternative, so a new alternative does not compile until it gets its
// text here and in description().
std::string TempError::message() const {
  return std::visit(
      base::overloaded{
          [](const CreatingRoot& v) { return fmt::format("could not create temp root: {}", path_text(v.path)); },
          [](const CreatingFile& v) { return fmt::format("could not create temp file: {}", path_text(v.path)); },
          [](const CreatingDirectory& v) {
            return fmt::format("could not create temp directory: {}", path_text(v.path));
          },
      },
      value);
}

// Leaves out the path, so the text depends only on which step failed.
std::string TempError::description() const {
  return std::visit(base::overloaded{
                        [](const CreatingRoot&) { return std::string("could not create temp root"); },
                        [](const CreatingFile&) { return std::string("could not create temp file"); },
                        [](const CreatingDirectory&) { return std::string("could not create temp directory"); },
                    },
                    value);
}

// ---- ErrorKind ----

std::string_view ErrorKindTable::name(const ErrorKind::Variant& value) { return text_table::kind_name(kinds, value); }
// A new kind needs its struct, a place in the ErrorKind list and a row at the same position in
// kinds.
std::string ErrorKindTable::message(const ErrorKind::Variant& value) { return text_table::kind_message(kinds, value); }
std::string ErrorKindTable::description(const ErrorKind::Variant& value) {
  return text_table::kind_description(kinds, value);
}

kind::RequestedComponentsUnavailable::RequestedComponentsUnavailable(std::vector<dist::Component> components,
                                                                     dist::Manifest manifest, std::string toolchain)
    : components_(std::move(components)), manifest_(std::move(manifest)), toolchain_(std::move(toolchain)) {
  // Tests the member, not the parameter, which has already been moved from. Panicking here exposes
  // the faulty caller at once, rather than later when the message reads the first component.
  if (components_.empty()) panic("assertion failed: !cs.is_empty()");
}

// ---- Error ----

Error Error::with_cause(ErrorKind kind, std::unique_ptr<base::ErrorObject> cause) {
  // A null cause is accepted and gives the same result as building from the kind alone.
  if (cause == nullptr) return Error(std::move(kind));
  // The cause arrives as a base pointer, so its real type is found at run time. Only an Error
  // matches; a DownloadError passed here takes the last return, while the converting constructor
  // below moves its state over.
  if (const auto* error = dynamic_cast<const Error*>(cause.get())) {
    // Copied through a const pointer, so the inner error keeps its own backtrace while the outer
    // one reports the same origin.
    auto backtrace = error->backtrace();
    return Error(std::move(kind), base::State{std::move(cause), std::move(backtrace)});
  }
  return Error(std::move(kind), base::State::with_cause(std::move(cause)));
}

// std::move is only a cast, so naming error twice moves nothing by itself; the two take calls
// extract the kind and the state separately.
Error::Error(download::DownloadError&& error)
    : ChainedError(kind::Download{std::move(error).take_kind()}, std::move(error).take_state()) {}

// The TempError is stored in the kind and next_error is left unset, which is why cause() has a
// branch for it. The same holds for the IoError constructor below.
Error::Error(TempError&& error) : ChainedError(kind::Temp{std::move(error)}) {}

Error::Error(base::IoError error) : ChainedError(kind::Io{std::move(error)}) {}

// An explicit next_error wins. The fallbacks skip the error held in the kind, because its text
// already serves as this error's message; returning it would make a walk along the chain print
// that text twice. The pointer borrows from this Error and must not outlive it.
const base::ErrorObject* Error::cause() const {
  if (const auto* next = ChainedError::cause()) return next;
  if (const auto* temp = kind().get<kind::Temp>()) return temp->error.cause();
  if (const auto* io = kind().get<kind::Io>()) return io->error.cause();
  return nullptr;
}

// Shows only next_error, not what cause() finds, so a Temp or Io kind built directly prints None
// there even when cause() returns something. The backtrace is reduced to whether one exists.
std::string Error::debug() const {
  std::string next = "None";
  if (state().next_error) next = fmt::format("Some({:?})", state().next_error->message());
  // Doubled braces print as single ones, and {:?} quotes and escapes the message. A Msg with text
  // a, no cause and no backtrace gives Error { kind: Msg("a"), state: State { next_error: None,
  // backtrace: None } }.
  return fmt::format("Error {{ kind: {}({:?}), state: State {{ next_error: {}, backtrace: {} }} }}", kind().name(),
                     kind().message(), next, backtrace() ? "Some" : "None");
}

}  // namespace vizadi
