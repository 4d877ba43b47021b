#include "core/engine/settings_file.h"

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/testing/file_contents.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::contentOf;
using test::TempDir;
using test::writeFile;

PierwickSettings read(std::string_view text) {
  const TempDir dir;
  writeFile(dir.path() / "settings.json", text);
  return loadSettings(dir.path() / "settings.json");
}

TEST(SettingsFile, EachBadValueCostsOnlyItsKey) {
  const PierwickSettings settings = read(R"({
    "logLineCap": 0, "logByteCap": "big", "staleThresholdDays": -5, "autoFetchInterval": 45,
    "terminalApp": "ITERM2", "defaultEditor": "VSCode", "defaultShellMode": "Login",
    "tagColors": {"work": "blue", "home": "magenta"},
    "scanRoots": [{"bookmark": "AAE=", "path": "/src", "hintDismissed": true}, {"path": "/x"}],
    "historyRetention": "year", "autoFetch": "yes", "staleHintDismissedAtCount": 7,
    "launchpadHotkey": {"keyCode": 40, "modifiers": ["shift"]}, "domains": 3})");

  EXPECT_EQ(settings.logLineCap, 1);
  EXPECT_EQ(settings.logByteCap, 8 * 1024 * 1024);
  EXPECT_EQ(settings.staleThresholdDays, 0);
  EXPECT_EQ(settings.autoFetchInterval.minutes(), 30);
  EXPECT_EQ(settings.terminalApp, TerminalApp::iterm2);
  EXPECT_EQ(settings.defaultEditor, std::nullopt);
  EXPECT_EQ(settings.defaultShellMode, ShellMode::interactiveLogin);
  EXPECT_EQ(settings.tagColors,
            (std::map<std::string, LibraryColor>{{"work", LibraryColor::blue}}));
  EXPECT_TRUE(settings.scanRoots.empty()) << "one bad root spoils the list";
  EXPECT_EQ(settings.historyRetention, HistoryRetention::year);
  EXPECT_FALSE(settings.autoFetch);
  EXPECT_EQ(settings.staleHintDismissedAtCount, 7);
  EXPECT_EQ(settings.launchpadHotkey, std::nullopt) << "shift alone is no hotkey";
  EXPECT_EQ(settings.domains, DomainSettings{});

  EXPECT_EQ(
      read(R"({"autoFetchInterval": 60, "staleThresholdDays": 0})").autoFetchInterval.minutes(),
      60);
  EXPECT_EQ(read(R"({"tagColors": {"a": "blue", "b": 1}})").tagColors.size(), 0u);
}

TEST(SettingsFile, AnythingButAnObjectGivesTheDefaults) {
  for (const std::string_view text : {"", "[]", "not json", "\"text\""}) {
    EXPECT_EQ(read(text), PierwickSettings{}) << text;
  }
  EXPECT_EQ(loadSettings("/nonexistent/settings.json"), PierwickSettings{});
}

TEST(AutoFetchInterval, KeepsItsValueWhenGivenAnotherNumber) {
  AutoFetchInterval interval;
  interval = 15;
  interval = 45;
  EXPECT_EQ(interval.minutes(), 15);
  interval = -60;
  EXPECT_EQ(interval.minutes(), 15);
}

TEST(SettingsFile, WritesItsExactLayout) {
  const TempDir dir;
  PierwickSettings settings;
  settings.scanRoots = {ScanRoot{{0, 1}, "/home/ann/src", false}};
  settings.tagColors = {{"work", LibraryColor::teal}};
  saveSettings(settings, dir.path() / "settings.json");
  EXPECT_EQ(contentOf(dir.path() / "settings.json"), R"({
  "autoFetch" : false,
  "autoFetchInterval" : 30,
  "backgroundDiskMeasuring" : false,
  "defaultShellMode" : "interactive-login",
  "domains" : {
    "dnsPort" : 15353,
    "enabled" : false,
    "httpsPort" : 7443,
    "suffix" : "test"
  },
  "ghHintDismissed" : false,
  "historyRetention" : "forever",
  "logByteCap" : 8388608,
  "logLineCap" : 5000,
  "scanRoots" : [
    {
      "bookmark" : "AAE=",
      "hintDismissed" : false,
      "path" : "\/home\/ann\/src"
    }
  ],
  "staleThresholdDays" : 90,
  "tagColors" : {
    "work" : "teal"
  },
  "terminalApp" : "terminal"
})");
  EXPECT_EQ(loadSettings(dir.path() / "settings.json"), settings);

  settings.defaultEditor = EditorApp::zed;
  settings.staleHintDismissedAtCount = 3;
  settings.launchpadHotkey = KeyCombo{40, {KeyModifier::command, KeyModifier::option}};
  saveSettings(settings, dir.path() / "settings.json");
  const json written = json::parse(contentOf(dir.path() / "settings.json"));
  EXPECT_EQ(written["launchpadHotkey"],
            json::parse(R"({"keyCode":40,"modifiers":["option","command"]})"));
  EXPECT_EQ(loadSettings(dir.path() / "settings.json"), settings);
  settings.launchpadHotkey = HotkeyOff{};
  saveSettings(settings, dir.path() / "settings.json");
  EXPECT_EQ(loadSettings(dir.path() / "settings.json"), settings);
}

}  // namespace
}  // namespace pierwick
