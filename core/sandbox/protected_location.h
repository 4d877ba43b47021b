// ProtectedLocation: what kind of place a path refused to a sandboxed app lies in, named in plain
// words, with the folder a grant would open (none when no grant may open it). classify names a
// refused path; grantRefusal names a folder no grant may open. The names inside the home folder
// that every profile closes are protectedHomeNames.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.h"

namespace pierwick {

struct ProtectedLocation {
  enum class Kind { userFolder, volume, otherFolder, blocked };

  Kind kind = Kind::blocked;
  std::string name;
  std::optional<std::string> grantRoot;

  bool canGrant() const { return grantRoot.has_value(); }
  bool operator==(const ProtectedLocation&) const = default;

  // The places below the home folder that every profile closes, relative to the home folder.
  static const std::vector<std::string>& protectedHomeNames();
  // The standard folders directly in the home folder.
  static const std::set<std::string>& userFolderNames();
  // The folders under which other drives appear.
  static const std::vector<std::string>& volumeRoots();
  // The phrase of the protected place that holds `relative` (a path below the home folder, no
  // leading "/"), or nothing.
  static std::optional<std::string> homeEntryPhrase(std::string_view relative);

  // Names the place a refused path lies in, or nothing when it is none of the closed places.
  // `otherApps` maps other sandboxed apps' folders to their display names.
  static std::optional<ProtectedLocation> classify(
      const std::string& path, const std::string& home, const std::string& stateDirectory,
      const std::string& appsFolder, const std::map<std::string, std::string>& otherApps);
  // The phrase naming `folder` when no grant may open it, else nothing.
  static std::optional<std::string> grantRefusal(const std::string& folder,
                                                 const std::string& home);
};

std::string_view kindName(ProtectedLocation::Kind kind);
void to_json(json& value, const ProtectedLocation& location);
// An unknown "kind" reads as blocked; a missing "name" or "kind" throws DecodeError.
void from_json(const json& value, ProtectedLocation& location);

}  // namespace pierwick
