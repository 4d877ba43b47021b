// Whole-file writes that neither a crash nor a full disk can leave half done, and three companions
// that share their concerns: keeping a file's mode when an edited configuration is saved, a bounded
// reader of regular files, and the pretty JSON of state files.
//
// A write goes to a hidden temporary file beside the target (".<name>.<UUID>.tmp"), is flushed to
// the disk and renamed over the target, so a reader sees the old content or the new, never a mix.
// Every failure after the temporary file exists removes it, and the target keeps its old content.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace pierwick {

// Replaces the whole content of `target` with `bytes`. Missing folders are created 0700 and the
// new file is 0600, the modes of the state folder and its files. A symbolic link at `target` is
// replaced by the file, not written through. Blocking: call it on the BlockingPool.
// Throws PierwickError (ioError, details "errno") naming the step that failed; the message of a
// failed rename is "rename <temporary name>: <the system's text>".
void writeAtomically(std::string_view bytes, const std::filesystem::path& target);

// Removes the temporary files that writers of `target` left beside it when they were killed
// mid-write: exactly the ".<name>.<UUID>.tmp" names, and only files. Safe only while no write of
// `target` can be under way, so the caller holds the lock that every writer of it takes.
// Failures are ignored: a file left now is removed the next time.
void removeTemporaryFilesOfKilledWriters(const std::filesystem::path& target);

// Saves a file that the user owns (a project's configuration) as writeAtomically does, but
// through symbolic links, keeping the link, and with the file's permission bits kept. The bits are
// set on the temporary file before the rename, so a private file is never visible with wider
// ones. A new file, and new folders, get the default modes under the process's umask.
void writeTextPreservingPermissions(std::string_view text, const std::filesystem::path& target);

// Creates `folder` and its missing parents with mode 0700; an existing folder keeps its mode.
// Throws PierwickError (ioError, details "errno").
void createPrivateFolders(const std::filesystem::path& folder);

enum class RegularFileReadError {
  unavailable,     // its type and size cannot be had, a missing file included
  notRegularFile,  // a folder, a device, a pipe, or (unless links are resolved) a symbolic link
  tooLarge,        // bigger than the limit
  unreadable,      // reading the contents failed
};

enum class SymbolicLinks { keep, resolve };

// The whole content of the regular file at `path` when it is at most `limit` bytes. Never throws
// for a file system failure, and never blocks on a pipe or a device.
std::expected<std::string, RegularFileReadError> readRegularFile(const std::filesystem::path& path,
                                                                 std::uint64_t limit,
                                                                 SymbolicLinks links);
// The same for a file the caller opened itself (beneath a folder, say): it must have been opened
// with O_NONBLOCK, so that a pipe in the file's place never held the open up. The descriptor
// stays open.
std::expected<std::string, RegularFileReadError> readOpenedRegularFile(int descriptor,
                                                                       std::uint64_t limit);

// The pretty text of a state file: sorted keys, "/" written as "\/", dates as ISO-8601 UTC.
// Throws what the value's to_json throws.
template <class Value>
std::string encodePrettyJSON(const Value& value) {
  return prettyJSON(json(value));
}

}  // namespace pierwick
