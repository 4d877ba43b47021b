#include "core/library/library_entry.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

LibraryEntry decoded(std::string_view text) { return decodeLibraryEntry(json::parse(text)); }

const LibraryDate someDate = *parseLibraryDate("2026-03-04T05:06:07Z");

TEST(LibraryEntryTest, ANewEntryWritesExactlyItsSevenKeys) {
  EXPECT_EQ(encodeLibraryEntry(LibraryEntry(someDate)), json::parse(R"({
    "icon": {"kind": "auto"}, "tags": [], "favorite": false, "notes": "", "urls": [],
    "dateAdded": "2026-03-04T05:06:07Z", "actions": []})"));
}

TEST(LibraryEntryTest, TheDistantPastIsReadForAMissingDateAndWrittenBackByteExact) {
  const LibraryEntry entry = decoded("{}");
  EXPECT_EQ(entry.dateAdded, distantPast);
  EXPECT_EQ(encodeLibraryEntry(entry)["dateAdded"], "0001-01-01T00:00:00Z");
  const std::string stored = R"({"dateAdded":"0001-01-01T00:00:00Z"})";
  EXPECT_EQ(encodeLibraryEntry(decoded(stored))["dateAdded"].dump(), "\"0001-01-01T00:00:00Z\"");
}

TEST(LibraryEntryTest, EveryFieldRoundTripsAndUnknownKeysAreDropped) {
  LibraryEntry entry(someDate);
  entry.displayName = "Shop";
  entry.setSummary("A shop");
  entry.icon = LibraryIcon{LibraryIcon::Kind::emoji, "\U0001F6D2"};
  entry.accent = LibraryColor::teal;
  entry.setTags({"web"});
  entry.favorite = true;
  entry.pinnedOrder = 3;
  entry.notes = "# Notes";
  entry.urls = {ProjectURL{"GitHub", "https://github.com/o/shop"}};
  entry.bookmark = std::vector<unsigned char>{0, 1, 2, 250, 251};
  entry.fingerprint = RepoFingerprint{"abc", "git@x:o/shop.git", "web"};
  entry.lastOpened = someDate;
  entry.lastRun = distantPast;
  entry.staleSnoozedUntil = someDate;
  entry.changeBaseline = ChangeBaseline{someDate, "h", "main", {{"package-lock.json", "d1"}}};
  entry.installCommand = InstallOverride{"npm ci", "web"};
  entry.dependencyCheckApproval = "fp";
  entry.fetchApproved = someDate;
  entry.syncID = Uuid::random();
  entry.setWorktreeNote("review copy");
  entry.worktreePortStep = 100;
  entry.lastConfigName = "shop";
  entry.lastConfigDescription = "the shop";
  entry.source = AppSource{GitHubRepoRef{"o", "shop", std::nullopt},
                           ResolvedVersionChannel::branch,
                           "main",
                           someDate,
                           "c0ffee",
                           someDate,
                           true};
  json encoded = encodeLibraryEntry(entry);
  EXPECT_EQ(encoded["syncID"], entry.syncID->uppercaseText());
  EXPECT_EQ(encoded["bookmark"], "AAEC+vs=");
  EXPECT_EQ(decodeLibraryEntry(encoded), entry);

  encoded["futureKey"] = 1;
  EXPECT_FALSE(encodeLibraryEntry(decodeLibraryEntry(encoded)).contains("futureKey"));
}

TEST(LibraryEntryTest, EachDamagedKeyReadsAsItsDefault) {
  const LibraryEntry defaults = decoded("{}");
  const char* damaged[] = {
      R"({"displayName": 1})",
      R"({"summary": " \n "})",
      R"({"summary": ["x"]})",
      R"({"icon": "star"})",
      R"({"icon": {"kind": "emoji"}})",
      R"({"icon": {"kind": "sticker", "value": "x"}})",
      R"({"icon": {"kind": 3, "value": "x"}})",
      R"({"accent": "Red"})",
      R"({"accent": "beige"})",
      R"({"tags": ["web", 2]})",
      R"({"tags": "web"})",
      R"({"favorite": "yes"})",
      R"({"pinnedOrder": "1"})",
      R"({"notes": null})",
      R"({"urls": [{"label": "a", "url": "b"}, {"label": "c"}]})",
      R"({"bookmark": "not base64!"})",
      R"({"fingerprint": {"remote": "x"}})",
      R"({"dateAdded": "2026-02-30T00:00:00Z"})",
      R"({"lastOpened": 12})",
      R"({"lastRun": "yesterday"})",
      R"({"staleSnoozedUntil": "2026-01-01"})",
      R"({"changeBaseline": {"capturedAt": "2026-01-01T00:00:00Z", "lockfiles": {}, "head": 4}})",
      R"({"changeBaseline": {"lockfiles": {}}})",
      R"({"installCommand": {"command": "make"}})",
      R"({"actions": {"name": "x"}})",
      R"({"dependencyCheckApproval": false})",
      R"({"fetchApproved": "2026-01-01T00:00:00+01:00"})",
      R"({"syncID": "{not-a-uuid}"})",
      R"({"worktreeNote": "  "})",
      R"({"worktreePortStep": 0})",
      R"({"worktreePortStep": -5})",
      R"({"worktreePortStep": 10001})",
      R"({"worktreePortStep": 2.5})",
      R"({"lastConfigName": {}})",
      R"({"lastConfigDescription": []})",
      R"({"source": {"github": {"owner": "o", "name": "n"}, "channel": "release",
                     "installedLabel": "v1"}})",
      R"({"source": {"github": {"owner": "o", "name": "n"}, "channel": "nightly",
                     "installedLabel": "v1", "installedAt": "2026-01-01T00:00:00Z"}})",
  };
  for (const char* text : damaged) {
    EXPECT_EQ(decoded(text), defaults) << text;
  }
  EXPECT_THROW(decoded("[]"), DecodeError);
  EXPECT_THROW(decoded("\"entry\""), DecodeError);
}

TEST(LibraryEntryTest, LenientReadsKeepWhatCanBeRead) {
  EXPECT_EQ(decoded(R"({"accent": "red"})").accent, LibraryColor::red);
  EXPECT_EQ(decoded(R"({"icon": {"kind": "image", "value": ""}})").icon,
            (LibraryIcon{LibraryIcon::Kind::image, ""}));
  EXPECT_EQ(decoded(R"({"worktreePortStep": 1})").worktreePortStep, 1);
  EXPECT_EQ(decoded(R"({"worktreePortStep": 10000})").worktreePortStep, 10000);
  EXPECT_EQ(decoded(R"({"tags": [" Web ", "web", "", "API"]})").tags(),
            (std::vector<std::string>{"web", "api"}));

  const RepoFingerprint fingerprint =
      *decoded(R"({"fingerprint": {"rootCommit": "abc", "remote": 7}})").fingerprint;
  EXPECT_EQ(fingerprint, (RepoFingerprint{"abc", std::nullopt, std::nullopt}));

  const AppSource source = *decoded(R"({"source": {"github": {"owner": "o", "name": "n"},
      "channel": "release", "installedLabel": "v1", "installedAt": "2026-01-01T00:00:00Z",
      "commit": 5}})")
                                .source;
  EXPECT_FALSE(source.isPrivate);
  EXPECT_EQ(source.commit, std::nullopt);

  const std::vector<LocalAction> actions = decoded(R"({"actions": [
      {"name": "docs", "open": "README.md"}, {"name": "broken"}, {"name": "up", "run": "make"}]})")
                                               .actions;
  ASSERT_EQ(actions.size(), 2U);
  EXPECT_EQ(actions[0].name, "docs");
  EXPECT_EQ(actions[1].name, "up");
}

TEST(LibraryEntryTest, AssignmentsCleanTheSummaryTagsAndNote) {
  LibraryEntry entry(someDate);
  entry.setSummary("  " + std::string(100, 's'));
  entry.setTags({"B", "b", "A"});
  entry.setWorktreeNote("fix\nlogin");
  EXPECT_EQ(entry.summary(), std::string(80, 's'));
  EXPECT_EQ(entry.tags(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(entry.worktreeNote(), "fix login");
}

TEST(LibraryEntryTest, RefreshingLockfilesReplacesOrDropsOnlyTheGivenKeys) {
  const ChangeBaseline baseline{someDate, "h", "main", {{"a", "1"}, {"b", "2"}, {"c", "3"}}};
  const ChangeBaseline refreshed = baseline.refreshingLockfiles({"a", "b"}, {{"a", "9"}});
  EXPECT_EQ(refreshed.lockfiles, (std::map<std::string, std::string>{{"a", "9"}, {"c", "3"}}));
  EXPECT_EQ(refreshed.head, "h");
  EXPECT_EQ(refreshed.capturedAt, someDate);
}

TEST(LibraryEntryTest, ColoursByExactName) {
  EXPECT_EQ(allLibraryColors().front(), LibraryColor::red);
  EXPECT_EQ(allLibraryColors().back(), LibraryColor::gray);
  for (const LibraryColor color : allLibraryColors()) {
    EXPECT_EQ(libraryColorNamed(libraryColorName(color)), color);
  }
  EXPECT_EQ(libraryColorNamed("Gray"), std::nullopt);
}

}  // namespace
}  // namespace pierwick
