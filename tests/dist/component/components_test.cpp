#include "src/dist/component/components.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fault.h"
#include "tests/dist/component/prefix_fixture.h"

namespace component_tests {
namespace {

using namespace vizadi;
using namespace vizadi::dist::component;

const std::string velklib = "lib/velklib/";

class RegistryTest : public PrefixTest {
 protected:
  // Lies beside the prefix under the same root, so source files never show up in a snapshot of
  // prefix_dir.
  fs::path source = root / "source";

  InstalledComponents registry() {
    // Opened anew for every call, so files that a test has edited on disk go through the version
    // check again.
    auto r = open_installed_components(prefix);
    EXPECT_TRUE(r) << r.error().message();
    return std::move(*r);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto list = list_installed_components(registry());
    EXPECT_TRUE(list);
    // A failed listing was reported just above and counts as an empty one here.
    for (const auto& c : list.value_or(std::vector<InstalledComponent>{})) out.push_back(c.name);
    return out;
  }
  // Places the parts from `source` and registers the component.
  Result<Transaction> install(Transaction tx, const std::string& name, const std::vector<ComponentPart>& parts) {
    ComponentBuilder builder(registry(), name, std::move(tx));
    for (const auto& part : parts) {
      builder.parts.push_back(part);
      // Only "dir" copies a tree; a part of any other kind is placed as a single file.
      auto place = part.kind == "dir" ? transaction_copy_dir : transaction_copy_file;
      // An error returns early. The builder owns the transaction by then, so its destruction on
      // the way out takes back the parts already placed.
      TRY(place(builder.transaction(), name, part.path, source / part.path));
    }
    return register_component(std::move(builder));
  }
  void install_committed(const std::string& name, const std::vector<ComponentPart>& parts) {
    auto tx = install(transaction(), name, parts);
    // A failed ASSERT_TRUE returns from this helper only; the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(tx) << tx.error().message();
    transaction_commit(std::move(*tx));
  }
  Result<Transaction> uninstall(const std::string& name) {
    return uninstall_component(InstalledComponent{prefix, name}, transaction());
  }
};

TEST_F(RegistryTest, OpeningChecksTheVersionAndCreatesNothing) {
  // The prefix has no metadata yet: that reads as an empty list, and opening must not write a
  // version file or a list.
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(snapshot(prefix_dir).empty());

  // The version may end in CR LF, and the list may mix both line endings. A blank line is kept as
  // an empty name, so four names come back.
  put(prefix_dir / velklib / "velk-installer-version", "3\r\n");
  put(prefix_dir / velklib / "components", "velkc\r\ntolva\n\nvelk-std\r\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"velkc", "tolva", "", "velk-std"}));
  auto found = installed_component_for(registry(), "tolva");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "tolva");
  // Names are compared whole: "tolv" is only the beginning of "tolva" and finds nothing.
  EXPECT_FALSE(*installed_component_for(registry(), "tolv"));

  // The text is trimmed before it is checked and reported, so " 2\n" appears as 2 in the message.
  spit(prefix_dir / velklib / "velk-installer-version", " 2\n");
  auto r = open_installed_components(prefix);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported metadata version in existing installation: 2");
}

TEST_F(RegistryTest, RegisteringWritesTheThreeFiles) {
  put(source / "share/doc/velkc/index.html", "docs");
  put(source / "bin/velkc", "velkc");
  install_committed("velkc", {{"dir", "share/doc/velkc"}, {"file", "bin/velkc"}});
  install_committed("tolva", {});
  EXPECT_EQ(slurp(prefix_dir / velklib / "manifest-velkc"), "dir:share/doc/velkc\nfile:bin/velkc\n");
  EXPECT_EQ(slurp(prefix_dir / velklib / "manifest-tolva"), "");
  EXPECT_EQ(slurp(prefix_dir / velklib / "components"), "velkc\ntolva\n");
  EXPECT_EQ(slurp(prefix_dir / velklib / "velk-installer-version"), "3");
  EXPECT_EQ(slurp(prefix_dir / "share/doc/velkc/index.html"), "docs");
  EXPECT_TRUE(tmp_is_empty());

  // A second component of a registered name conflicts at its first file, or
  // at its component manifest when it has none.
  struct Case {
    std::vector<ComponentPart> parts;
    std::string path;
  };
  put(source / "bin/velkc-2", "");
  for (const auto& c : {Case{{{"file", "bin/velkc"}}, "bin/velkc"}, Case{{}, "lib/velklib/manifest-velkc"}}) {
    Tree before = snapshot(prefix_dir);
    auto r = install(transaction(), "velkc", c.parts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to install component: 'velkc', detected conflict: '\"" + c.path + "\"'");
    EXPECT_EQ(snapshot(prefix_dir), before);
  }
}

TEST_F(RegistryTest, AFailedRegistrationRollsBackEarlierComponentsToo) {
  put(source / "bin/velkc", "velkc");
  // The parents made for placed files go too.
  const Tree before;
  auto tx = install(transaction(), "velkc", {{"file", "bin/velkc"}});
  ASSERT_TRUE(tx);
  seen.clear();
  // An unsafe name would place its component manifest outside "lib/velklib".
  for (const char* name : {"../../escape", "a/b", ".."}) {
    SCOPED_TRACE(name);
    // The open transaction, with velkc registered but not committed, moves into the second
    // install, so one failure has to undo both components.
    auto r = install(std::move(*tx), name, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "component manifest for '" + std::string(name) + "' is corrupt");
    EXPECT_EQ(snapshot(prefix_dir), before);
    EXPECT_EQ(texts(), std::vector<std::string>{"rolling back changes"});
    // The failed install used up the transaction, so the next name needs a new one with velkc
    // placed again. Clearing seen afterwards keeps the message check to the next rollback alone.
    tx = install(transaction(), "velkc", {{"file", "bin/velkc"}});
    seen.clear();
  }
  EXPECT_FALSE(fs::exists(root / "escape"));
}

TEST_F(RegistryTest, AComponentManifestThatCannotBeWrittenRollsBack) {
  ComponentBuilder builder(registry(), "velkc", transaction());
  // The part is only listed and no file is placed for it, so no copying uses up a write before the
  // fault is due.
  builder.parts.push_back({"file", "bin/velkc"});
  // After the journal's header and the record of the component manifest.
  platform::fault::Scoped full(platform::fault::Op::Write, ENOSPC, 1, 2);
  auto r = register_component(std::move(builder));
  ASSERT_FALSE(r);
  const fs::path manifest = prefix_dir / velklib / "manifest-velkc";
  EXPECT_EQ(r.error().message(), "could not write component file: '" + manifest.string() + "'");
  ASSERT_NE(r.error().cause(), nullptr);
  // The system's error stays available as the cause, beneath the message that names the file.
  EXPECT_EQ(r.error().cause()->message(), "No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_FALSE(fs::exists(prefix_dir / velklib / "components"));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RegistryTest, UninstallRemovesPartsAndPrunesEmptyDirectories) {
  put(source / "lib/deep/a/b/c/lib.so", "so");
  put(source / "bin/velkc", "velkc");
  put(source / "lib/deep/keep", "keep");
  // The two components share lib/deep: pruning after velkc may climb from c up through a, but has
  // to stop at lib/deep, where tolva's file still lies.
  install_committed("velkc", {{"dir", "lib/deep/a/b/c"}, {"file", "bin/velkc"}});
  install_committed("tolva", {{"file", "lib/deep/keep"}});
  // The list is rewritten by hand with mixed line endings and velkc twice. A rollback has to
  // restore exactly these bytes, and an uninstall has to drop both velkc lines.
  spit(prefix_dir / velklib / "components", "velkc\r\ntolva\r\nvelkc\n");
  Tree installed = snapshot(prefix_dir);

  // Rolled back: everything returns, byte for byte.
  {
    // Never committed, so the end of this block rolls the uninstall back.
    auto tx = uninstall("velkc");
    ASSERT_TRUE(tx) << tx.error().message();
  }
  EXPECT_EQ(snapshot(prefix_dir), installed);
  EXPECT_TRUE(tmp_is_empty());

  auto tx = uninstall("velkc");
  ASSERT_TRUE(tx) << tx.error().message();
  transaction_commit(std::move(*tx));
  // The bin directory is gone with its only file, and the rewritten list uses plain line feeds:
  // "tolva\r\n" has become "tolva\n".
  EXPECT_EQ(snapshot(prefix_dir), (Tree{{"lib", "<dir>"},
                                        {"lib/deep", "<dir>"},
                                        {"lib/deep/keep", "keep"},
                                        {"lib/velklib", "<dir>"},
                                        {"lib/velklib/components", "tolva\n"},
                                        {"lib/velklib/manifest-tolva", "file:lib/deep/keep\n"},
                                        {"lib/velklib/velk-installer-version", "3"}}));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RegistryTest, AComponentMissingFromTheListStillLosesItsParts) {
  put(source / "bin/velkc", "velkc");
  install_committed("velkc", {{"file", "bin/velkc"}});
  // The list no longer names velkc but its manifest is still there, and the manifest is what tells
  // the uninstall which parts to remove.
  spit(prefix_dir / velklib / "components", "tolva\n");
  auto tx = uninstall("velkc");
  ASSERT_TRUE(tx) << tx.error().message();
  transaction_commit(std::move(*tx));
  EXPECT_FALSE(fs::exists(prefix_dir / "bin"));
  EXPECT_EQ(slurp(prefix_dir / velklib / "components"), "tolva\n");
}

// Every failure leaves the prefix as it was, the rewritten "components"
// included.
TEST_F(RegistryTest, FailedUninstallsChangeNothing) {
  struct Case {
    const char* what;
    std::string manifest;  // of "velkc"; "-" for none
    std::string message;
    bool drop_components = false;
  };
  const std::string components = (prefix_dir / velklib / "components").string();
  const Case cases[] = {
      {"no component list", "file:bin/velkc\n", "could not copy components file from '" + components + "' to '", true},
      {"no component manifest", "-",
       "could not read component file: '" + (prefix_dir / velklib / "manifest-velkc").string() + "'"},
      {"line without colon", "file:bin/velkc\nbin/velkc\n", "component manifest for 'velkc' is corrupt"},
      {"parent component", "file:bin/velkc\nfile:../outside\n", "component manifest for 'velkc' is corrupt"},
      {"absolute path", "file:bin/velkc\ndir:/etc\n", "component manifest for 'velkc' is corrupt"},
      {"unknown kind", "link:bin/velkc\nfile:bin/velkc\n", "component manifest for 'velkc' is corrupt"},
      {"part gone", "file:bin/gone\nfile:bin/velkc\n",
       "failure removing component 'velkc', directory does not exist: '\"bin/gone\"'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(prefix_dir);
    put(prefix_dir / "bin/velkc", "velkc");
    put(prefix_dir / velklib / "components", "tolva\r\nvelkc\n");
    if (c.manifest != "-") put(prefix_dir / velklib / "manifest-velkc", c.manifest);
    if (c.drop_components) fs::remove(prefix_dir / velklib / "components");
    Tree before = snapshot(prefix_dir);
    auto r = uninstall("velkc");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    EXPECT_EQ(snapshot(prefix_dir), before);
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(RegistryTest, PartLinesRoundTrip) {
  struct Case {
    std::string line;
    std::optional<ComponentPart> part;
  };
  // Only the first colon separates, so "dir:share/a:b" has the path "share/a:b". Decoding does not
  // judge the kind or the path: "other:" gives a part with an empty path, while a line without a
  // colon gives none.
  for (const auto& c : {Case{"file:bin/velkc", ComponentPart{"file", "bin/velkc"}},
                        Case{"dir:share/a:b", ComponentPart{"dir", "share/a:b"}},
                        Case{"other:", ComponentPart{"other", ""}}, Case{"no colon", std::nullopt}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(decode_component_part(c.line), c.part);
    if (c.part) {
      // Encoding adds the line feed that the decoded line lacks, so encoded parts can be strung
      // together into a manifest.
      EXPECT_EQ(c.part->encode(), c.line + "\n");
    }
  }
}

}  // namespace
}  // namespace component_tests
