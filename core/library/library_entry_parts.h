// The records a library entry is made of, each a plain value with its JSON form in "library.json".
// Decoding a record is strict (it throws on a missing or mistyped required key); the entry turns
// such a failure into the field's default.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/json_fwd.h"
#include "core/github/github_repo_ref.h"
#include "core/library/library_date.h"

namespace pierwick {

struct LibraryIcon {
  enum class Kind { symbol, emoji, image, automatic };
  Kind kind = Kind::automatic;
  std::string value;  // the symbol's name, the emoji, or the image's file name in icons/

  static LibraryIcon automaticIcon() { return LibraryIcon{}; }
  bool operator==(const LibraryIcon&) const = default;
};

enum class LibraryColor {
  red,
  orange,
  yellow,
  green,
  mint,
  teal,
  cyan,
  blue,
  indigo,
  purple,
  pink,
  brown,
  gray
};

const std::array<LibraryColor, 13>& allLibraryColors();
std::string_view libraryColorName(LibraryColor color);
// The colour of exactly that name (case-sensitive), or nothing.
std::optional<LibraryColor> libraryColorNamed(std::string_view name);

struct ProjectURL {
  std::string label;
  std::string url;  // as entered, not validated
  bool operator==(const ProjectURL&) const = default;
};

struct RepoFingerprint {
  std::string rootCommit;
  std::optional<std::string> remote;
  std::optional<std::string> subpath;  // where the project lies inside the repository
  bool operator==(const RepoFingerprint&) const = default;
};

struct ChangeBaseline {
  LibraryDate capturedAt;
  std::optional<std::string> head;
  std::optional<std::string> branch;
  std::map<std::string, std::string> lockfiles;  // lockfile → digest

  // A copy whose digests of `keys` are those of `current`, or gone when `current` lacks them.
  ChangeBaseline refreshingLockfiles(const std::set<std::string>& keys,
                                     const std::map<std::string, std::string>& current) const;
  bool operator==(const ChangeBaseline&) const = default;
};

struct InstallOverride {
  std::string command;
  std::string folder;
  bool operator==(const InstallOverride&) const = default;
};

// Whether a release or a branch of a GitHub app was installed.
enum class ResolvedVersionChannel { release, branch };

struct AppSource {
  GitHubRepoRef github;
  ResolvedVersionChannel channel = ResolvedVersionChannel::release;
  std::string installedLabel;
  LibraryDate installedAt;
  std::optional<std::string> commit;
  std::optional<LibraryDate> publishedAt;
  bool isPrivate = false;
  bool operator==(const AppSource&) const = default;
};

json encodeLibraryDate(LibraryDate date);
// Throws DecodeError for anything but a library date text.
LibraryDate decodeLibraryDate(const json& value);

void to_json(json& value, const LibraryIcon& icon);
// Only a value that is not an object fails; an unknown kind or a missing value gives automatic.
void from_json(const json& value, LibraryIcon& icon);
void to_json(json& value, const ProjectURL& link);
void from_json(const json& value, ProjectURL& link);
void to_json(json& value, const RepoFingerprint& fingerprint);
void from_json(const json& value, RepoFingerprint& fingerprint);
void to_json(json& value, const ChangeBaseline& baseline);
void from_json(const json& value, ChangeBaseline& baseline);
void to_json(json& value, const InstallOverride& command);
void from_json(const json& value, InstallOverride& command);
void to_json(json& value, ResolvedVersionChannel channel);
void from_json(const json& value, ResolvedVersionChannel& channel);
void to_json(json& value, const AppSource& source);
void from_json(const json& value, AppSource& source);

}  // namespace pierwick
