#include "core/library/library_entry.h"

#include "core/base/json.h"
#include "core/library/base64.h"
#include "core/library/library_text_rules.h"

namespace pierwick {
namespace {

constexpr int smallestPortStep = 1;
constexpr int largestPortStep = 10000;

const json* memberOf(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The member decoded as T, or nothing when it is missing or cannot be read as T.
template <class T>
std::optional<T> readable(const json& object, std::string_view key) {
  const json* member = memberOf(object, key);
  if (member == nullptr || member->is_null()) {
    return std::nullopt;
  }
  try {
    return member->get<T>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> text(const json& object, std::string_view key) {
  const json* member = memberOf(object, key);
  if (member == nullptr || !member->is_string()) {
    return std::nullopt;
  }
  return member->get<std::string>();
}

std::optional<LibraryDate> date(const json& object, std::string_view key) {
  const std::optional<std::string> found = text(object, key);
  return found ? parseLibraryDate(*found) : std::nullopt;
}

std::vector<std::string> tagList(const json& object) {
  const json* member = memberOf(object, "tags");
  if (member == nullptr || !member->is_array()) {
    return {};
  }
  std::vector<std::string> tags;
  for (const json& tag : *member) {
    if (!tag.is_string()) {
      return {};
    }
    tags.push_back(tag.get<std::string>());
  }
  return tags;
}

std::optional<int> portStep(const json& object) {
  const json* member = memberOf(object, "worktreePortStep");
  if (member == nullptr || !member->is_number_integer()) {
    return std::nullopt;
  }
  const auto step = member->get<long long>();
  if (step < smallestPortStep || step > largestPortStep) {
    return std::nullopt;
  }
  return static_cast<int>(step);
}

void putDate(json& object, std::string_view key, const std::optional<LibraryDate>& value) {
  if (value) {
    object[std::string(key)] = encodeLibraryDate(*value);
  }
}

}  // namespace

void LibraryEntry::setSummary(const std::optional<std::string>& summary) {
  summary_ = cleanText(summary);
}

void LibraryEntry::setTags(const std::vector<std::string>& tags) { tags_ = cleanTags(tags); }

void LibraryEntry::setWorktreeNote(const std::optional<std::string>& note) {
  worktreeNote_ = cleanWorktreeNote(note);
}

json encodeLibraryEntry(const LibraryEntry& entry) {
  json object = {{"icon", entry.icon},         {"tags", entry.tags()},
                 {"favorite", entry.favorite}, {"notes", entry.notes},
                 {"urls", entry.urls},         {"dateAdded", encodeLibraryDate(entry.dateAdded)},
                 {"actions", entry.actions}};
  putOptional(object, "displayName", entry.displayName);
  putOptional(object, "summary", entry.summary());
  if (entry.accent) {
    object["accent"] = libraryColorName(*entry.accent);
  }
  putOptional(object, "pinnedOrder", entry.pinnedOrder);
  if (entry.bookmark) {
    object["bookmark"] = base64Encoded(*entry.bookmark);
  }
  putOptional(object, "fingerprint", entry.fingerprint);
  putDate(object, "lastOpened", entry.lastOpened);
  putDate(object, "lastRun", entry.lastRun);
  putDate(object, "staleSnoozedUntil", entry.staleSnoozedUntil);
  putOptional(object, "changeBaseline", entry.changeBaseline);
  putOptional(object, "installCommand", entry.installCommand);
  putOptional(object, "dependencyCheckApproval", entry.dependencyCheckApproval);
  putDate(object, "fetchApproved", entry.fetchApproved);
  if (entry.syncID) {
    object["syncID"] = entry.syncID->uppercaseText();
  }
  putOptional(object, "worktreeNote", entry.worktreeNote());
  putOptional(object, "worktreePortStep", entry.worktreePortStep);
  putOptional(object, "lastConfigName", entry.lastConfigName);
  putOptional(object, "lastConfigDescription", entry.lastConfigDescription);
  putOptional(object, "source", entry.source);
  return object;
}

LibraryEntry decodeLibraryEntry(const json& value) {
  if (!value.is_object()) {
    throw DecodeError("expected a library entry object");
  }
  LibraryEntry entry(date(value, "dateAdded").value_or(distantPast));
  entry.displayName = text(value, "displayName");
  entry.setSummary(text(value, "summary"));
  entry.icon = readable<LibraryIcon>(value, "icon").value_or(LibraryIcon::automaticIcon());
  const std::optional<std::string> accent = text(value, "accent");
  entry.accent = accent ? libraryColorNamed(*accent) : std::nullopt;
  entry.setTags(tagList(value));
  entry.favorite = readable<bool>(value, "favorite").value_or(false);
  const json* pinned = memberOf(value, "pinnedOrder");
  if (pinned != nullptr && pinned->is_number_integer()) {
    entry.pinnedOrder = pinned->get<long long>();
  }
  entry.notes = text(value, "notes").value_or("");
  entry.urls = readable<std::vector<ProjectURL>>(value, "urls").value_or(std::vector<ProjectURL>{});
  const std::optional<std::string> bookmark = text(value, "bookmark");
  entry.bookmark = bookmark ? base64Decoded(*bookmark) : std::nullopt;
  entry.fingerprint = readable<RepoFingerprint>(value, "fingerprint");
  entry.lastOpened = date(value, "lastOpened");
  entry.lastRun = date(value, "lastRun");
  entry.staleSnoozedUntil = date(value, "staleSnoozedUntil");
  entry.changeBaseline = readable<ChangeBaseline>(value, "changeBaseline");
  entry.installCommand = readable<InstallOverride>(value, "installCommand");
  entry.actions = readLocalActions(memberOf(value, "actions"));
  entry.dependencyCheckApproval = text(value, "dependencyCheckApproval");
  entry.fetchApproved = date(value, "fetchApproved");
  const std::optional<std::string> syncID = text(value, "syncID");
  entry.syncID = syncID ? Uuid::parse(*syncID) : std::nullopt;
  entry.setWorktreeNote(text(value, "worktreeNote"));
  entry.worktreePortStep = portStep(value);
  entry.lastConfigName = text(value, "lastConfigName");
  entry.lastConfigDescription = text(value, "lastConfigDescription");
  entry.source = readable<AppSource>(value, "source");
  return entry;
}

}  // namespace pierwick
