#include "core/library/library_entry_parts.h"

#include <algorithm>

#include "core/base/json.h"

namespace pierwick {
namespace {

constexpr std::array<std::string_view, 13> colorNames = {
    "red",  "orange", "yellow", "green", "mint",  "teal", "cyan",
    "blue", "indigo", "purple", "pink",  "brown", "gray"};

// The text under `key`, or nothing when it is missing or not text.
std::optional<std::string> textIfAny(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::optional<LibraryDate> dateIfAny(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return std::nullopt;
  }
  return parseLibraryDate(found->get_ref<const std::string&>());
}

const json& requiredMember(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw DecodeError("missing key \"" + std::string(key) + "\"");
  }
  return *found;
}

}  // namespace

const std::array<LibraryColor, 13>& allLibraryColors() {
  static const std::array<LibraryColor, 13> colors = [] {
    std::array<LibraryColor, 13> all{};
    for (std::size_t index = 0; index < all.size(); ++index) {
      all[index] = static_cast<LibraryColor>(index);
    }
    return all;
  }();
  return colors;
}

std::string_view libraryColorName(LibraryColor color) {
  return colorNames.at(static_cast<std::size_t>(color));
}

std::optional<LibraryColor> libraryColorNamed(std::string_view name) {
  const auto found = std::find(colorNames.begin(), colorNames.end(), name);
  if (found == colorNames.end()) {
    return std::nullopt;
  }
  return static_cast<LibraryColor>(found - colorNames.begin());
}

ChangeBaseline ChangeBaseline::refreshingLockfiles(
    const std::set<std::string>& keys, const std::map<std::string, std::string>& current) const {
  ChangeBaseline refreshed = *this;
  for (const std::string& key : keys) {
    const auto digest = current.find(key);
    if (digest == current.end()) {
      refreshed.lockfiles.erase(key);
    } else {
      refreshed.lockfiles[key] = digest->second;
    }
  }
  return refreshed;
}

json encodeLibraryDate(LibraryDate date) { return libraryDateText(date); }

LibraryDate decodeLibraryDate(const json& value) {
  const std::optional<LibraryDate> date =
      value.is_string() ? parseLibraryDate(value.get_ref<const std::string&>()) : std::nullopt;
  if (!date) {
    throw DecodeError("expected a date");
  }
  return *date;
}

void to_json(json& value, const LibraryIcon& icon) {
  switch (icon.kind) {
    case LibraryIcon::Kind::symbol:
      value = json{{"kind", "symbol"}, {"value", icon.value}};
      return;
    case LibraryIcon::Kind::emoji:
      value = json{{"kind", "emoji"}, {"value", icon.value}};
      return;
    case LibraryIcon::Kind::image:
      value = json{{"kind", "image"}, {"value", icon.value}};
      return;
    case LibraryIcon::Kind::automatic:
      value = json{{"kind", "auto"}};
      return;
  }
}

void from_json(const json& value, LibraryIcon& icon) {
  if (!value.is_object()) {
    throw DecodeError("expected an icon object");
  }
  const std::optional<std::string> kind = textIfAny(value, "kind");
  const std::optional<std::string> payload = textIfAny(value, "value");
  icon = LibraryIcon{};
  if (!kind || !payload) {
    return;
  }
  if (*kind == "symbol") {
    icon = LibraryIcon{LibraryIcon::Kind::symbol, *payload};
  } else if (*kind == "emoji") {
    icon = LibraryIcon{LibraryIcon::Kind::emoji, *payload};
  } else if (*kind == "image") {
    icon = LibraryIcon{LibraryIcon::Kind::image, *payload};
  }
}

void to_json(json& value, const ProjectURL& link) {
  value = json{{"label", link.label}, {"url", link.url}};
}

void from_json(const json& value, ProjectURL& link) {
  link.label = getRequired<std::string>(value, "label");
  link.url = getRequired<std::string>(value, "url");
}

void to_json(json& value, const RepoFingerprint& fingerprint) {
  value = json{{"rootCommit", fingerprint.rootCommit}};
  putOptional(value, "remote", fingerprint.remote);
  putOptional(value, "subpath", fingerprint.subpath);
}

void from_json(const json& value, RepoFingerprint& fingerprint) {
  fingerprint.rootCommit = getRequired<std::string>(value, "rootCommit");
  fingerprint.remote = textIfAny(value, "remote");
  fingerprint.subpath = textIfAny(value, "subpath");
}

void to_json(json& value, const ChangeBaseline& baseline) {
  value = json{{"capturedAt", encodeLibraryDate(baseline.capturedAt)},
               {"lockfiles", baseline.lockfiles}};
  putOptional(value, "head", baseline.head);
  putOptional(value, "branch", baseline.branch);
}

void from_json(const json& value, ChangeBaseline& baseline) {
  baseline.capturedAt = decodeLibraryDate(requiredMember(value, "capturedAt"));
  baseline.lockfiles = requiredMember(value, "lockfiles").get<std::map<std::string, std::string>>();
  baseline.head = getOptional<std::string>(value, "head");
  baseline.branch = getOptional<std::string>(value, "branch");
}

void to_json(json& value, const InstallOverride& command) {
  value = json{{"command", command.command}, {"folder", command.folder}};
}

void from_json(const json& value, InstallOverride& command) {
  command.command = getRequired<std::string>(value, "command");
  command.folder = getRequired<std::string>(value, "folder");
}

void to_json(json& value, ResolvedVersionChannel channel) {
  value = channel == ResolvedVersionChannel::release ? "release" : "branch";
}

void from_json(const json& value, ResolvedVersionChannel& channel) {
  const std::string& text = value.get_ref<const std::string&>();
  if (text == "release") {
    channel = ResolvedVersionChannel::release;
  } else if (text == "branch") {
    channel = ResolvedVersionChannel::branch;
  } else {
    throw DecodeError("unknown channel \"" + text + "\"");
  }
}

void to_json(json& value, const AppSource& source) {
  value = json{{"github", source.github},
               {"channel", source.channel},
               {"installedLabel", source.installedLabel},
               {"installedAt", encodeLibraryDate(source.installedAt)},
               {"isPrivate", source.isPrivate}};
  putOptional(value, "commit", source.commit);
  if (source.publishedAt) {
    value["publishedAt"] = encodeLibraryDate(*source.publishedAt);
  }
}

void from_json(const json& value, AppSource& source) {
  source.github = getRequired<GitHubRepoRef>(value, "github");
  source.channel = getRequired<ResolvedVersionChannel>(value, "channel");
  source.installedLabel = getRequired<std::string>(value, "installedLabel");
  source.installedAt = decodeLibraryDate(requiredMember(value, "installedAt"));
  source.commit = textIfAny(value, "commit");
  source.publishedAt = dateIfAny(value, "publishedAt");
  const auto isPrivate = value.find("isPrivate");
  source.isPrivate = isPrivate != value.end() && isPrivate->is_boolean() && isPrivate->get<bool>();
}

}  // namespace pierwick
