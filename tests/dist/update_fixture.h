#pragma once
// A toolchain installed and updated from a mock distribution with
// update_toolchain_from_dist, as the toolchain code does it, over file: URLs
// or over the loopback server with either back end. The manifests name the
// built-in server, as real ones do, and the run's server is configured in
// its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/dist/dist.h"
#include "src/dist/manifest_toml.h"
#include "src/dist/manifestation.h"
#include "src/dist/prefix_metadata.h"
#include "tests/dist/component/prefix_fixture.h"
#include "tests/dist/dist_fixture.h"
#include "tests/download/fixture.h"

namespace dist_tests {

using component_tests::snapshot;
using component_tests::Tree;
using test_support::MockChannel;
using namespace vizadi;
using namespace vizadi::dist;

enum class Transport { File, HttpClient, Curl };

const std::string T = "x86_64-pc-windows-msvc";
const Component velkc{"velkc", T}, tolva{"tolva", T}, std_lib{"velk-std", T}, docs{"velk-docs", T};
const Component analysis{"velk-analysis", T}, analyzer{"velk-analyzer", T};
const std::vector<Component> base = {velkc, tolva, std_lib};

// What each package installs: one file, at this path.
const std::vector<std::pair<std::string, std::string>> package_paths = {
    {"velkc", "bin/velkc.exe"},
    {"tolva", "bin/tolva.exe"},
    {"velk-std", "lib/velklib/" + T + "/lib/libstd.vlib"},
    {"velk-docs", "share/doc/velk/index.html"},
    {"velk-analysis", "bin/velk-analysis.exe"},
};

// tolva's file is large and does not compress, so that its download takes
// many reads and can be cut in the middle.
inline std::string file_content(const std::string& pkg, const std::string& version) {
  std::string text = pkg + " " + version + "\n";
  if (pkg != "tolva") return text;
  std::mt19937 random(static_cast<unsigned>(version.size()));
  while (text.size() < 200'000) text += static_cast<char>(random());
  return text;
}

// The velk build's three components and two extensions, one package each;
// `renamed` publishes "velk-analysis" as "velk-analyzer".
inline MockChannel channel(const std::string& date, const std::string& version, bool renamed = false) {
  auto published = [&](const std::string& pkg) { return renamed && pkg == analysis.pkg ? analyzer.pkg : pkg; };
  MockChannel ch{.name = "stable", .date = date};
  ch.packages.push_back(
      {.name = "velk",
       .version = version + " (abc " + date + ")",
       .builds = {{.target = T, .components = base, .extensions = {docs, {published(analysis.pkg), T}}}}});
  for (const auto& [pkg, path] : package_paths)
    ch.packages.push_back({.name = published(pkg),
                           .version = version,
                           .builds = {{.target = T, .files = {{path, file_content(pkg, version)}}}}});
  if (renamed) ch.renames = {{analysis.pkg, analyzer.pkg}};
  return ch;
}

// The build of a package for T; writable for a manifest that is altered.
template <class M>
auto& bins_of(M& manifest, const std::string& pkg) {
  return *std::get<Targeted>(manifest.packages.at(pkg).targets).builds.at(T).bins;
}

inline std::vector<std::string> each(const std::string& what, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) out.push_back(what + " '" + name + "'");
  return out;
}
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class UpdateTest : public DistTest {
 protected:
  explicit UpdateTest(Transport transport, const fs::path& scratch = fs::temp_directory_path())
      : DistTest(scratch), transport_(transport) {
    if (transport == Transport::Curl) env.set("VIZADI_USE_CURL", "");
    // A package URL still naming the built-in server fails here instead of
    // leaving the machine.
    env.set("https_proxy", "http://127.0.0.1:9");
    env.set("HTTPS_PROXY", "http://127.0.0.1:9");
    temp_cfg.dist_server = base_url;
    cfg.dist_root = base_url + "/dist";
    fs::create_directories(prefix_dir);
  }

  bool over_http() const { return transport_ != Transport::File; }

  // Writes the channel below the server's directory and serves all of it.
  Manifest publish(const MockChannel& ch) {
    auto manifest = test_support::write_mock_channel(server_root, ch, DEFAULT_DIST_SERVER);
    if (over_http())
      for (const auto& entry : fs::recursive_directory_iterator(server_root))
        if (entry.is_regular_file()) publish_file(fs::relative(entry.path(), server_root).generic_string());
    return manifest;
  }
  // Publishes an altered manifest in place of the channel's.
  void republish(const Manifest& manifest) {
    const std::string text = manifest_to_text(manifest);
    for (const fs::path& dir : {server_root / "dist", server_root / "dist" / manifest.date}) {
      spit(dir / "channel-velk-stable.toml", text);
      test_support::write_sha256_file(dir / "channel-velk-stable.toml");
    }
  }
  // Cuts a package's xz tarball in half and publishes the hash of what is
  // left: it downloads and verifies, then fails while it is unpacked.
  void damage_package(Manifest& manifest, const std::string& pkg) {
    const fs::path file = server_root / package_path(manifest, pkg).substr(1);
    std::string cut = slurp(file);
    cut.resize(cut.size() / 2);
    spit(file, cut);
    bins_of(manifest, pkg).xz_hash = test_support::sha256_file(file);
    republish(manifest);
  }
  // The server-relative path of a package's xz tarball.
  static std::string package_path(const Manifest& manifest, const std::string& pkg) {
    return bins_of(manifest, pkg).xz_url->substr(DEFAULT_DIST_SERVER.size());
  }

  // Each run is judged by its own notifications and requests.
  void forget() {
    seen.clear();
    levels.clear();
    server.clear_requests();
  }
  // What a manifest-driven update fetches: the checksum file, the
  // manifest, then the xz tarballs of these packages.
  static std::vector<std::string> manifest_and(const Manifest& manifest, const std::vector<std::string>& pkgs) {
    std::vector<std::string> out = {"/dist/channel-velk-stable.toml.sha256", "/dist/channel-velk-stable.toml"};
    for (const auto& pkg : pkgs) out.push_back(package_path(manifest, pkg));
    return out;
  }

  // One run of the distribution update, storing the new update hash as the
  // toolchain code does.
  Result<std::optional<std::string>> update(const fs::path& dir) {
    forget();
    const fs::path hashes = root / "update-hashes" / dir.filename();
    auto outcome = update_toolchain_from_dist(cfg, hashes, stable, InstallPrefix::from(dir), false);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (outcome->update_hash) put(hashes, *outcome->update_hash);
    return std::move(outcome->update_hash);
  }
  Result<std::optional<std::string>> update() { return update(prefix_dir); }
  void update_ok(const fs::path& dir) {
    auto result = update(dir);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(*result);
  }
  // The first release, installed.
  Manifest install_first() {
    auto manifest = publish(channel("2026-01-01", "1.0.0"));
    update_ok(prefix_dir);
    return manifest;
  }
  // What an update that fails or finds nothing to do leaves as it was.
  struct State {
    Tree prefix;
    std::string update_hash;
  };
  State state() const { return {snapshot(prefix_dir), stored_hash()}; }
  void expect_untouched(const State& before) const {
    EXPECT_EQ(snapshot(prefix_dir), before.prefix);
    EXPECT_EQ(stored_hash(), before.update_hash);
  }
  // Component add and remove: the manifestation with the installed manifest.
  Result<ManifestationStatus> change(Changes changes) {
    forget();
    auto components = component::open_installed_components(prefix);
    auto installed = load_installed_manifest(prefix);
    if (!components || !installed || !*installed) throw std::runtime_error("no manifest-driven install");
    return apply_manifest_update(*components, T, **installed, std::move(changes), false, cfg, notify, "stable-" + T);
  }

  // The paths fetched by the last run, in order, after the server's URL:
  // the download notifications, and for HTTP also the requests the server
  // received, which must agree.
  std::vector<std::string> fetched() const {
    const std::string lead = "downloading file from: '" + base_url;
    std::vector<std::string> out;
    for (const auto& text : seen)
      if (text.starts_with(lead)) out.push_back(text.substr(lead.size(), text.size() - lead.size() - 1));
    if (over_http()) {
      EXPECT_EQ(requested(), out);
    }
    return out;
  }
  // What the user sees: everything above the verbose level.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (levels[i] != NotificationLevel::Verbose) out.push_back(seen[i]);
    return out;
  }
  std::string stored_hash() const {
    const fs::path file = root / "update-hashes" / prefix_dir.filename();
    return fs::exists(file) ? slurp(file) : "";
  }
  std::string update_hash_of(const std::string& rel) const {
    return test_support::sha256_file(server_root / rel).substr(0, UPDATE_HASH_LEN);
  }

  const Transport transport_;
  const std::string base_url = transport_ == Transport::File ? "file://" + server_root.string() : server.url("");
  download::testing::ScopedTransport transport{{.time_limit = std::chrono::milliseconds(10000)}};
  fs::path prefix_dir = root / "toolchains" / ("stable-" + T);
  InstallPrefix prefix = InstallPrefix::from(prefix_dir);
  const ToolchainDesc stable{"stable", std::nullopt, T};
  const std::string manifest_rel = "dist/channel-velk-stable.toml";
};

}  // namespace dist_tests
