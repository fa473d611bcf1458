#pragma once
// A mock distribution, built as plain files: installer directories, tar
// archives of any shape (hostile ones included) compressed with gzip or xz,
// and channel manifests with their ".sha256" files in the layout of a
// distribution server, so that a test can serve the tree through file:
// URLs or an HTTP server of its own. Failures throw std::runtime_error:
// a broken fixture is no result to test.
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "src/dist/manifest.h"

namespace test_support {

// A file below an installer directory or inside an archive.
struct MockFile {
  std::string path = {};  // relative, "/" separated
  std::string content = {};
  unsigned mode = 0644;
};

// One component of an installer directory: its folder, with "manifest.in".
struct MockComponent {
  std::string name = {};
  std::vector<MockFile> files = {};  // below the component's folder
  // The lines of "manifest.in"; when empty, one "file:<path>" per file.
  std::vector<std::string> manifest_lines = {};
};

struct MockInstaller {
  std::vector<MockComponent> components = {};
  std::string version = "3";  // the text of "velk-installer-version"
  // The text of "components"; when empty, one line per component name.
  std::string components_text = {};
};

// Writes the installer directory `dir` (made with its parents).
void write_installer_dir(const MockInstaller& installer, const std::filesystem::path& dir);

// One raw archive entry, written exactly as given (no path is checked).
struct TarEntry {
  enum class Type { File, Dir, Symlink, HardLink, Fifo, CharDevice };
  std::string path = {};
  Type type = Type::File;
  std::string content = {};  // files only
  unsigned mode = 0644;
  std::string link = {};  // target of a link
  std::time_t mtime = 1'500'000'000;
};

enum class Compression { None, Gz, Xz };

// The entries of the installer under the top-level folder `top`: folder
// entries first for every folder, then the files.
std::vector<TarEntry> installer_entries(const MockInstaller& installer, std::string_view top = "velk-pkg");
// A pax tar archive of the entries, written with libarchive.
void write_tarball(const std::filesystem::path& file, const std::vector<TarEntry>& entries, Compression compression);
// The installer as a tarball under `top`.
void write_installer_tarball(const std::filesystem::path& file, const MockInstaller& installer, Compression compression,
                             std::string_view top = "velk-pkg");
// The folder `top` inside `parent` archived by the system's own `tar`
// (pax format) and compressed by its own `gzip` or `xz`.
void system_tarball(const std::filesystem::path& parent, std::string_view top, const std::filesystem::path& file,
                    Compression compression);

// The lower-case hex SHA-256 of a file's bytes.
std::string sha256_file(const std::filesystem::path& file);
// Writes "<file>.sha256": the hash, two blanks and the file name.
void write_sha256_file(const std::filesystem::path& file);

// One build of a package; its installer holds one component whose files
// are `files`, named "<pkg>-<target>" (or "<pkg>" for the "*" build).
struct MockBuild {
  std::string target = {};  // "*" for a build that serves every target
  bool available = true;
  std::vector<MockFile> files = {};
  std::vector<vizadi::dist::Component> components = {};
  std::vector<vizadi::dist::Component> extensions = {};
  bool xz = true;  // also publish an xz tarball
};

struct MockPackage {
  std::string name = {};
  std::string version = {};
  std::vector<MockBuild> builds = {};  // a single "*" build makes a wildcard package
};

struct MockChannel {
  std::string name = {};  // "stable", "nightly", "1.8.0"...
  std::string date = {};  // "2024-05-01"
  std::vector<MockPackage> packages = {};
  std::vector<std::pair<std::string, std::string>> renames = {};  // old name, new name
};

// The smallest whole toolchain: a channel whose "velk" build for `target`
// is the two required components, "velkc" and "tolva", which install the
// files given (a tool that is run needs mode 0755).
MockChannel mock_toolchain(std::string name, std::string date, std::string target, std::vector<MockFile> velkc_files,
                           std::vector<MockFile> tolva_files = {});

// The one build of "velk" in a channel made by mock_toolchain, for adding
// required components and extensions (their packages added beside it).
MockBuild& mock_velk_build(MockChannel& channel);

// The component name of a build inside its installer.
std::string mock_component_name(const MockPackage& package, const MockBuild& build);

// Writes a channel below `root`, the server's directory: every available
// build's installer as "dist/<date>/<pkg>-<version>-<target>.tar.gz" (and
// ".tar.xz"), each with a ".sha256" file, and the manifest as
// "dist/channel-velk-<name>.toml" and "dist/<date>/channel-velk-<name>.toml"
// with ".sha256" files. Package URLs begin with `server_url` (a file: or
// http: URL of `root`). Returns the manifest written.
vizadi::dist::Manifest write_mock_channel(const std::filesystem::path& root, const MockChannel& channel,
                                          std::string_view server_url);

}  // namespace test_support
