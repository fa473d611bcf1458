#pragma once
// The change records of a transaction, and their journal: the file
// "journal" beside the registry ("lib/velklib/journal"), a stack of records
// that outlives a killed process, so that the next transaction on the
// prefix can finish what it left.
//
// One line each: a header that names the transaction's temporary directory
// and the outermost directory that making the journal added ("." for the
// prefix itself, on a first install; "-" for none), then one record per
// change, appended right before the change is made, and "committed" once
// the transaction is. Fields are separated by blanks; bytes outside
// printable ASCII, the blank and "%" are written as "%XX". A last line
// without its line end was torn by a kill and is ignored.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/file.h"
#include "src/dist/prefix.h"
#include "src/errors.h"

namespace vizadi::dist::component {

// Paths are relative to the prefix; backups are names in the transaction's
// temporary directory.
namespace changed {
struct AddedFile {
  std::filesystem::path path;
};
// Placed whole, or made as a missing parent of something placed.
struct AddedDir {
  std::filesystem::path path;
};
// `backup` now is the removed file.
struct RemovedFile {
  std::filesystem::path path;
  std::filesystem::path backup;
};
// `backup` now is the removed directory.
struct RemovedDir {
  std::filesystem::path path;
  std::filesystem::path backup;
};
// `backup` holds a copy of the file as it was; absent when no regular file
// stood at the path.
struct ModifiedFile {
  std::filesystem::path path;
  std::optional<std::filesystem::path> backup;
};
}  // namespace changed

using ChangedItem = std::variant<changed::AddedFile, changed::AddedDir, changed::RemovedFile, changed::RemovedDir,
                                 changed::ModifiedFile>;

inline constexpr std::string_view JOURNAL_FILE = "journal";

struct RecoveredJournal;

// The journal of one transaction; nothing is on disk until the first record.
class Journal {
 public:
  Journal(std::filesystem::path prefix_dir, std::filesystem::path work_dir)
      : prefix_dir_(std::move(prefix_dir)), work_dir_(std::move(work_dir)) {}

  bool exists() const { return file_.is_open(); }
  // Makes the journal unless it exists, with the directories it needs: built
  // in the temporary directory and moved into place whole, so that no
  // journal stands without its header and no directory without its journal.
  Result<> begin();
  // Appends one record, after beginning the journal, and returns where the
  // record begins.
  Result<std::uint64_t> append(const ChangedItem& item);
  // Appends "committed" and flushes the journal to the disk.
  Result<> commit();
  // Flushes what was appended since the last flush: before anything in the
  // prefix is flushed, so that no flushed change lacks its record.
  Result<> sync();
  // Drops the records from `offset` on.
  Result<> truncate(std::uint64_t offset);
  // Takes the journal out of the prefix. After a rollback the directories
  // that making it added go with it, moved to the temporary directory's
  // path (which must be free then); after a commit they stay unless empty.
  Result<> retire(bool committed);

 private:
  friend Result<RecoveredJournal> read_journal(const InstallPrefix&, const std::filesystem::path&);

  std::filesystem::path path() const;
  Result<> write(std::string_view line);

  std::filesystem::path prefix_dir_;
  std::filesystem::path work_dir_;
  platform::File file_;
  std::uint64_t size_ = 0;
  bool unsynced_ = false;
  // The outermost directory that making the journal added: the prefix (0),
  // "lib" (1) or "lib/velklib" (2).
  std::optional<std::size_t> made_;
};

// What the journal of a dead transaction holds.
struct RecoveredJournal {
  Journal journal;  // open, for cutting records as they are undone
  std::vector<ChangedItem> changes;
  std::vector<std::uint64_t> offsets;  // where the record of each change begins
  bool committed = false;
};

// Reads the prefix's journal. It must be a regular file reached through no
// link in the prefix, whose header names `work_dir`, whose paths all lie
// inside the prefix (the journal and the directories above it excepted)
// with no link above their last name, and whose backups are names in
// `work_dir`; otherwise it cannot be trusted: an error that names the
// prefix, caused by the first fault found.
Result<RecoveredJournal> read_journal(const InstallPrefix& prefix, const std::filesystem::path& work_dir);

// Whether an undo may act on the relative path now: a link above its last
// name, below the prefix (one that an earlier undo restored, say), would
// take it outside; the refusal of read_journal otherwise.
Result<> check_undo_path(const InstallPrefix& prefix, const std::filesystem::path& relpath);

// Whether the error is read_journal's refusal of a journal that cannot be
// trusted (and not, say, a failure to read it).
bool is_untrusted_journal(const Error& error);

// Whether the relative path names the prefix itself, a directory that the
// journal lies in, or the journal: what no record and no package may name.
bool names_journal_path(const std::filesystem::path& relpath);

// Whether the prefix has a journal, with one look at the file system.
bool has_journal(const InstallPrefix& prefix);

}  // namespace vizadi::dist::component
