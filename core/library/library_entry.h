// LibraryEntry: the user's own record of one project (names, icon, tags, notes, links, the
// bookmark and repository identity that find a moved project again, dates, the change baseline,
// install override, personal actions, approvals, sync identity, worktree settings and, for apps
// from GitHub, their source). A plain value; the summary, tags and worktree note are cleaned on
// every assignment, so a stored entry always holds their clean forms.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/actions/local_action.h"
#include "core/base/json_fwd.h"
#include "core/base/uuid.h"
#include "core/library/library_date.h"
#include "core/library/library_entry_parts.h"

namespace pierwick {

class LibraryEntry {
public:
  explicit LibraryEntry(LibraryDate added) : dateAdded(added) {}

  const std::optional<std::string>& summary() const { return summary_; }
  void setSummary(const std::optional<std::string>& summary);
  const std::vector<std::string>& tags() const { return tags_; }
  void setTags(const std::vector<std::string>& tags);
  const std::optional<std::string>& worktreeNote() const { return worktreeNote_; }
  void setWorktreeNote(const std::optional<std::string>& note);

  bool operator==(const LibraryEntry&) const = default;

  std::optional<std::string> displayName;
  LibraryIcon icon;
  std::optional<LibraryColor> accent;
  bool favorite = false;
  std::optional<long long> pinnedOrder;
  std::string notes;
  std::vector<ProjectURL> urls;
  std::optional<std::vector<unsigned char>> bookmark;
  std::optional<RepoFingerprint> fingerprint;
  LibraryDate dateAdded;
  std::optional<LibraryDate> lastOpened;
  std::optional<LibraryDate> lastRun;
  std::optional<LibraryDate> staleSnoozedUntil;
  std::optional<ChangeBaseline> changeBaseline;
  std::optional<InstallOverride> installCommand;
  std::vector<LocalAction> actions;
  std::optional<std::string> dependencyCheckApproval;
  std::optional<LibraryDate> fetchApproved;
  std::optional<Uuid> syncID;
  std::optional<int> worktreePortStep;  // 1 to 10000 when read; absent: the plan's default step
  std::optional<std::string> lastConfigName;
  std::optional<std::string> lastConfigDescription;
  std::optional<AppSource> source;

private:
  std::optional<std::string> summary_;
  std::vector<std::string> tags_;
  std::optional<std::string> worktreeNote_;
};

// The entry's object: absent optional fields left out, the seven others always written.
json encodeLibraryEntry(const LibraryEntry& entry);
// Lenient: only a value that is not an object throws DecodeError; every damaged or missing key
// gives its field's default (the date added: the distant past), and unknown keys are ignored.
LibraryEntry decodeLibraryEntry(const json& value);

}  // namespace pierwick
