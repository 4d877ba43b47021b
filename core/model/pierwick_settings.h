// PierwickSettings: the program-wide choices of "settings.json" (editor and terminal, shell mode,
// log caps, local domains, scan folders, tag colours, history retention, hints, fetching, the
// launchpad hotkey). Reading is lenient key by key: a missing or bad value costs that key only.
// The file itself is read and written by core/engine/settings_file.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity/history_cutoffs.h"
#include "core/base/json_fwd.h"
#include "core/config/service_rules.h"
#include "core/domains/domain_settings.h"
#include "core/hotkeys/hotkey_setting.h"
#include "core/library/library_entry_parts.h"

namespace pierwick {

// Stored texts; what each opens on this desktop is decided where projects are opened.
enum class EditorApp { cursor, vscode, zed, xcode };
enum class TerminalApp { terminal, iterm2, ghostty, warp };

std::string_view text(EditorApp editor);
std::string_view text(TerminalApp terminal);

// Minutes between automatic fetches: only 15, 30 or 60. Assigning another number keeps the
// previous value, whoever assigns it.
class AutoFetchInterval {
public:
  static constexpr std::array<int, 3> allowed = {15, 30, 60};

  AutoFetchInterval() = default;
  AutoFetchInterval& operator=(std::int64_t minutes);
  int minutes() const { return minutes_; }
  bool operator==(const AutoFetchInterval&) const = default;

private:
  int minutes_ = 30;
};

// A folder the user allowed the program to scan for projects.
struct ScanRoot {
  std::vector<unsigned char> bookmark;  // base64 text in JSON
  std::string path;
  bool hintDismissed = false;
  bool operator==(const ScanRoot&) const = default;
};

struct PierwickSettings {
  std::optional<EditorApp> defaultEditor;
  TerminalApp terminalApp = TerminalApp::terminal;
  ShellMode defaultShellMode = ShellMode::interactiveLogin;
  std::int64_t logLineCap = 5000;
  std::int64_t logByteCap = 8 * 1024 * 1024;
  DomainSettings domains;
  std::vector<ScanRoot> scanRoots;
  std::map<std::string, LibraryColor> tagColors;
  HistoryRetention historyRetention = HistoryRetention::forever;
  std::int64_t staleThresholdDays = 90;
  std::optional<std::int64_t> staleHintDismissedAtCount;
  bool autoFetch = false;
  AutoFetchInterval autoFetchInterval;
  bool ghHintDismissed = false;
  bool backgroundDiskMeasuring = false;
  std::optional<HotkeySetting> launchpadHotkey;  // none: the default combination

  bool operator==(const PierwickSettings&) const = default;
};

// Every key, absent optionals left out.
void to_json(json& value, const PierwickSettings& settings);
// Never fails: a value that is not an object gives the defaults, and each key falls back to its
// default on its own.
PierwickSettings decodeSettings(const json& value);

}  // namespace pierwick
