#include "core/model/pierwick_settings.h"

#include <algorithm>

#include "core/base/ascii_case.h"
#include "core/base/json.h"
#include "core/library/base64.h"

namespace pierwick {

namespace {

constexpr std::array editors = {EditorApp::cursor, EditorApp::vscode, EditorApp::zed,
                                EditorApp::xcode};
constexpr std::array terminals = {TerminalApp::terminal, TerminalApp::iterm2, TerminalApp::ghostty,
                                  TerminalApp::warp};

// The key's value when it is there and of type T, else nothing.
template <class T>
std::optional<T> member(const json& object, std::string_view key) {
  try {
    return getOptional<T>(object, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> number(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) {
    return std::nullopt;
  }
  return member<std::int64_t>(object, key);
}

std::optional<bool> boolean(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) {
    return std::nullopt;
  }
  return found->get<bool>();
}

std::optional<EditorApp> editorNamed(const std::string& name) {
  for (const EditorApp editor : editors) {
    if (text(editor) == name) {
      return editor;
    }
  }
  return std::nullopt;
}

TerminalApp terminalNamed(const std::string& name) {
  const std::string lowered = asciiLowercased(name);
  for (const TerminalApp terminal : terminals) {
    if (text(terminal) == lowered) {
      return terminal;
    }
  }
  return TerminalApp::terminal;
}

// All roots or none: a list with one unreadable root reads as no roots.
std::vector<ScanRoot> scanRootsOf(const json& value) {
  if (!value.is_array()) {
    return {};
  }
  std::vector<ScanRoot> roots;
  for (const json& element : value) {
    const std::optional<std::string> bookmark = member<std::string>(element, "bookmark");
    const std::optional<std::vector<unsigned char>> bytes =
        bookmark ? base64Decoded(*bookmark) : std::nullopt;
    const std::optional<std::string> path = member<std::string>(element, "path");
    const std::optional<bool> hintDismissed =
        element.is_object() ? boolean(element, "hintDismissed") : std::nullopt;
    if (!bytes || !path || !hintDismissed) {
      return {};
    }
    roots.push_back(ScanRoot{*bytes, *path, *hintDismissed});
  }
  return roots;
}

// Colours it does not know are dropped one by one; a value that is not text spoils the map.
std::map<std::string, LibraryColor> tagColorsOf(const json& value) {
  if (!value.is_object()) {
    return {};
  }
  std::map<std::string, LibraryColor> colors;
  for (const auto& [tag, name] : value.items()) {
    if (!name.is_string()) {
      return {};
    }
    if (const std::optional<LibraryColor> color = libraryColorNamed(name.get<std::string>())) {
      colors.emplace(tag, *color);
    }
  }
  return colors;
}

}  // namespace

std::string_view text(EditorApp editor) {
  switch (editor) {
    case EditorApp::cursor:
      return "cursor";
    case EditorApp::vscode:
      return "vscode";
    case EditorApp::zed:
      return "zed";
    case EditorApp::xcode:
      return "xcode";
  }
  return "cursor";
}

std::string_view text(TerminalApp terminal) {
  switch (terminal) {
    case TerminalApp::terminal:
      return "terminal";
    case TerminalApp::iterm2:
      return "iterm2";
    case TerminalApp::ghostty:
      return "ghostty";
    case TerminalApp::warp:
      return "warp";
  }
  return "terminal";
}

AutoFetchInterval& AutoFetchInterval::operator=(std::int64_t minutes) {
  if (std::find(allowed.begin(), allowed.end(), minutes) != allowed.end()) {
    minutes_ = static_cast<int>(minutes);
  }
  return *this;
}

void to_json(json& value, const PierwickSettings& settings) {
  json roots = json::array();
  for (const ScanRoot& root : settings.scanRoots) {
    roots.push_back(json{{"bookmark", base64Encoded(root.bookmark)},
                         {"path", root.path},
                         {"hintDismissed", root.hintDismissed}});
  }
  json colors = json::object();
  for (const auto& [tag, color] : settings.tagColors) {
    colors[tag] = libraryColorName(color);
  }
  value = json{{"autoFetch", settings.autoFetch},
               {"autoFetchInterval", settings.autoFetchInterval.minutes()},
               {"backgroundDiskMeasuring", settings.backgroundDiskMeasuring},
               {"defaultShellMode", settings.defaultShellMode},
               {"domains", settings.domains},
               {"ghHintDismissed", settings.ghHintDismissed},
               {"historyRetention", historyRetentionText(settings.historyRetention)},
               {"logByteCap", settings.logByteCap},
               {"logLineCap", settings.logLineCap},
               {"scanRoots", std::move(roots)},
               {"staleThresholdDays", settings.staleThresholdDays},
               {"tagColors", std::move(colors)},
               {"terminalApp", text(settings.terminalApp)}};
  if (settings.defaultEditor) {
    value["defaultEditor"] = text(*settings.defaultEditor);
  }
  putOptional(value, "launchpadHotkey", settings.launchpadHotkey);
  putOptional(value, "staleHintDismissedAtCount", settings.staleHintDismissedAtCount);
}

PierwickSettings decodeSettings(const json& value) {
  PierwickSettings settings;
  if (!value.is_object()) {
    return settings;
  }
  if (const auto editor = member<std::string>(value, "defaultEditor")) {
    settings.defaultEditor = editorNamed(*editor);
  }
  if (const auto terminal = member<std::string>(value, "terminalApp")) {
    settings.terminalApp = terminalNamed(*terminal);
  }
  settings.defaultShellMode =
      member<ShellMode>(value, "defaultShellMode").value_or(settings.defaultShellMode);
  settings.logLineCap = std::max<std::int64_t>(number(value, "logLineCap").value_or(5000), 1);
  settings.logByteCap =
      std::max<std::int64_t>(number(value, "logByteCap").value_or(settings.logByteCap), 1);
  if (const auto found = value.find("domains"); found != value.end() && found->is_object()) {
    settings.domains = found->get<DomainSettings>();
  }
  if (const auto found = value.find("scanRoots"); found != value.end()) {
    settings.scanRoots = scanRootsOf(*found);
  }
  if (const auto found = value.find("tagColors"); found != value.end()) {
    settings.tagColors = tagColorsOf(*found);
  }
  if (const auto retention = member<std::string>(value, "historyRetention")) {
    settings.historyRetention =
        historyRetentionFromText(*retention).value_or(HistoryRetention::forever);
  }
  settings.staleThresholdDays =
      std::max<std::int64_t>(number(value, "staleThresholdDays").value_or(90), 0);
  settings.staleHintDismissedAtCount = number(value, "staleHintDismissedAtCount");
  settings.autoFetch = boolean(value, "autoFetch").value_or(false);
  if (const auto interval = number(value, "autoFetchInterval")) {
    settings.autoFetchInterval = *interval;
  }
  settings.ghHintDismissed = boolean(value, "ghHintDismissed").value_or(false);
  settings.backgroundDiskMeasuring = boolean(value, "backgroundDiskMeasuring").value_or(false);
  settings.launchpadHotkey = member<HotkeySetting>(value, "launchpadHotkey");
  return settings;
}

}  // namespace pierwick
