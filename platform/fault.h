#pragma once
// Test seam: makes chosen platform operations fail with a given error code,
// for failures that cannot be provoked for real (tests run as root, which
// is never denied permission). No Windows contract: the layer's own hook.
#include <optional>
#include <system_error>

namespace platform::fault {

// One entry per platform operation that can be made to fail.
enum class Op {
  Open,           // open_file, create_new_file
  Read,           // File::read
  Write,          // File::write
  Sync,           // File::sync
  Metadata,       // metadata, symlink_metadata
  CreateDir,      // create_dir, create_dir_all
  RemoveFile,     // remove_file, and each file or link that remove_tree unlinks
  RemoveDir,      // remove_dir, and each directory that remove_tree removes
  Rename,         // rename_replace
  CopyFile,       // copy_file
  HardLink,       // hard_link
  SymlinkDir,     // symlink_dir
  Canonical,      // canonical
  ReadDir,        // read_dir, and each directory listing of remove_tree
  CurrentDir,     // current_dir
  SetAttributes,  // set_permissions, set_file_times
  Truncate,       // File::truncate
  Count,          // not an operation: the number of them; keep it last
};

// The next `count` calls of `op` fail with the errno value `error`, after
// `skip` calls have gone through untouched.
void fail_next(Op op, int error, unsigned count = 1, unsigned skip = 0);
// Ends the process with _exit(status) just before the `nth` change to the
// file system from now on (1: the next one), for tests of a process killed
// at any point. A change is an opening for writing, or a call of Write,
// CreateDir, RemoveFile, RemoveDir, Rename, CopyFile, HardLink, SymlinkDir,
// SetAttributes or Truncate; 0 disarms.
void exit_at_change(unsigned nth, int status);
// Disarms every operation and the exit.
void clear();

// For the implementations: the error injected into this call of `op`, if
// any. A call that changes the file system counts toward exit_at_change
// (an Open only when `writes`).
std::optional<std::error_code> take(Op op, bool writes = true);

// Arms one operation for a scope and disarms every operation when it ends.
class Scoped {
 public:
  Scoped(Op op, int error, unsigned count = 1, unsigned skip = 0) { fail_next(op, error, count, skip); }
  ~Scoped() { clear(); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
};

}  // namespace platform::fault
