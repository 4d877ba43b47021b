// The engine's shared routines: the domain slug check, secret layers, and the folder and text
// reads of the project scans and the configuration editor.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "core/actions/action_summary.h"
#include "core/domains/domain_issue.h"
#include "core/engine/domain_claim_check.h"
#include "core/engine/project_folders.h"
#include "core/engine/secret_environment.h"
#include "core/testing/file_contents.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::TempDir;
using test::writeFile;

const AppID shopApp = AppID::random();
const AppID otherApp = AppID::random();

RegisteredApp registration(std::string path) {
  RegisteredApp app;
  app.id = shopApp;
  app.projectPath = std::move(path);
  return app;
}

DomainClaimsView claimedBy(const AppID& owner, std::string path) {
  DomainClaimsView view;
  DomainClaim& claim = view.claims["shop"];
  claim.app = owner;
  claim.projectPath = std::move(path);
  return view;
}

// The error of the check, or nothing when it passed.
std::optional<PierwickError> failure(const DomainClaimsView& claims,
                                     const std::map<AppID, AppRuntime>& apps = {},
                                     std::string path = "/home/ann/src/shop") {
  try {
    checkDomainClaim(shopApp, registration(std::move(path)), "shop", claims, apps, "/home/ann");
    return std::nullopt;
  } catch (const PierwickError& error) {
    return error;
  }
}

TEST(CheckDomainClaim, PassesTheAppsOwnAndLeftBehindClaims) {
  EXPECT_EQ(failure(claimedBy(shopApp, "/anywhere")), std::nullopt);
  EXPECT_EQ(failure(claimedBy(otherApp, "/home/ann/src/shop")), std::nullopt)
      << "a removed app's claim on the same folder";
  EXPECT_EQ(failure(DomainClaimsView{}), std::nullopt);
  checkDomainClaim(shopApp, registration("/x"), std::nullopt, claimedBy(otherApp, "/y"), {}, "/");
}

TEST(CheckDomainClaim, NamesTheOwner) {
  const std::optional<PierwickError> removed =
      failure(claimedBy(otherApp, "/home/ann/src/shop"), {}, "/home/ann/src/shop-copy");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->code(), PierwickError::Code::domainConflict);
  EXPECT_EQ(removed->message(),
            "domain `shop` belongs to a removed app (~/src/shop); set another `domain:`, or "
            "release or transfer it first");
  EXPECT_EQ(removed->details(),
            (PierwickError::Details{{"slug", "shop"}, {"owner", otherApp.description()}}));

  std::map<AppID, AppRuntime> apps;
  apps[otherApp].registered.projectPath = "/home/ann/src/shop";
  apps[otherApp].folderMissing = true;
  apps[otherApp].lastConfigName = "Old Shop";
  EXPECT_EQ(failure(claimedBy(otherApp, "/home/ann/src/shop"), apps)->message(),
            "domain `shop` belongs to Old Shop (~/src/shop); set another `domain:`, or release or "
            "transfer it first")
      << "a loaded owner blocks even the same folder";
}

TEST(CheckDomainClaim, AFreeSlugFailsWhileTheClaimsFileIsDamaged) {
  const TempDir dir;
  writeFile(dir.path() / "domains.json",
            R"({"shop": {"app": "not a uuid", "projectPath": "/home/ann/src/shop"}})");
  BlockingPool pool(1);
  auto store = test::runBlocking(
      DomainClaimStore::open(pool, dir.path() / "domains.json", StateFileAccess::readOnly));
  const DomainClaimsView unreadableEntry = test::runBlocking(readDomainClaims(*store));
  const std::optional<PierwickError> entry = failure(unreadableEntry);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->message(),
            message(DomainIssue{SlugReservedByUnreadableClaim{"shop"}}, "/home/ann"));
  EXPECT_EQ(entry->details(), (PierwickError::Details{{"slug", "shop"}}));

  DomainClaimsView unreadableCopy;
  unreadableCopy.unreadableCopies = {"/home/ann/.local/share/Pierwick/domains.unreadable-1.json",
                                     "/later.json"};
  EXPECT_EQ(failure(unreadableCopy)->message(),
            message(DomainIssue{ClaimsUnavailable{
                        "/home/ann/.local/share/Pierwick/domains.unreadable-1.json"}},
                    "/home/ann"));
}

// The engine asks the actions layer's trustState: one rule for running an action and for listing
// it.
TEST(ActionTrustState, FollowsTheActionsSource) {
  const ActionFingerprint current{"new"};
  const ActionFingerprint old{"old"};
  ActionTrustRecord approval;
  approval.fingerprint = old;
  const std::map<std::string, ActionTrustRecord> approvals{{"deploy", approval}};
  const auto stateOf = [&](ActionSource source, std::optional<ActionFingerprint> approved,
                           std::optional<ActionFingerprint> fingerprint) {
    QuickAction action;
    action.id = ActionID{shopApp, source, "deploy"};
    action.approved = std::move(approved);
    return trustState(action, fingerprint, approvals);
  };
  EXPECT_EQ(stateOf(ActionSource::config, std::nullopt, current), ActionTrustState::reviewRequired);
  EXPECT_EQ(stateOf(ActionSource::config, std::nullopt, old), ActionTrustState::trusted);
  EXPECT_EQ(stateOf(ActionSource::config, std::nullopt, std::nullopt),
            ActionTrustState::notRequired);
  EXPECT_EQ(stateOf(ActionSource::personal, std::nullopt, current),
            ActionTrustState::editedOutside);
  EXPECT_EQ(stateOf(ActionSource::personal, current, current), ActionTrustState::trusted);
  EXPECT_EQ(stateOf(ActionSource::install, current, current), ActionTrustState::notReviewed);
  EXPECT_EQ(trustState(QuickAction{}, current, {}), ActionTrustState::notReviewed);
}

TEST(MergedSecretEnvironment, ServicesOverrideSettings) {
  const MergedSecretEnvironment merged =
      mergedSecretEnvironment({{SecretLayer::settings, {{"A", "1"}, {"B", "2"}, {"D", "5"}}},
                               {SecretLayer::services, {{"D", "6"}, {"B", "3"}, {"C", "4"}}}});
  EXPECT_EQ(merged.environment,
            (std::map<std::string, std::string>{{"A", "1"}, {"B", "3"}, {"C", "4"}, {"D", "6"}}));
  EXPECT_EQ(merged.overridden, (std::vector<std::string>{"B", "D"}));
  EXPECT_TRUE(mergedSecretEnvironment({}).environment.empty());
}

TEST(ReadTextFile, RefusesInvalidUTF8AndMissingFiles) {
  const TempDir dir;
  writeFile(dir.path() / "good.yaml", "name: café\n");
  writeFile(dir.path() / "bad.yaml", "name: caf\xe9\n");
  EXPECT_EQ(readTextFile(dir.path() / "good.yaml"), "name: café\n");
  EXPECT_EQ(readTextFile(dir.path() / "bad.yaml"), std::nullopt);
  EXPECT_EQ(readTextFile(dir.path() / "missing.yaml"), std::nullopt);
  EXPECT_EQ(readTextFile(dir.path()), std::nullopt);
}

// A tree of folders, files and links by normalised path.
class FakeSource final : public ProjectFileSource {
public:
  std::set<std::string> folders{""};
  std::set<std::string> files;
  std::set<std::string> links;

  bool exists(std::string_view path) const override {
    const std::string key = normalizedPath(path);
    return folders.contains(key) || files.contains(key) || links.contains(key);
  }
  bool isDirectory(std::string_view path) const override {
    return folders.contains(normalizedPath(path));
  }
  std::optional<std::string> readText(std::string_view, std::uint64_t) const override {
    return std::nullopt;
  }
  std::vector<std::string> list(std::string_view path) const override {
    const std::string folder = normalizedPath(path);
    std::vector<std::string> names;
    for (const std::set<std::string>* kind : {&folders, &files, &links}) {
      for (const std::string& entry : *kind) {
        const std::string prefix = folder.empty() ? "" : folder + "/";
        if (!entry.empty() && entry.starts_with(prefix) &&
            entry.find('/', prefix.size()) == std::string::npos) {
          names.push_back(entry.substr(prefix.size()));
        }
      }
    }
    return names;
  }
  bool isSymbolicLink(std::string_view path) const override {
    return links.contains(normalizedPath(path));
  }
};

TEST(VisibleSubfolders, SkipsHiddenSkippedLinkedAndFilesAndKeepsTheFirst64) {
  FakeSource source;
  source.folders.insert(
      {"apps", "apps/web", "apps/.cache", "apps/node_modules", "apps/linked", "libs"});
  source.links.insert("apps/linked");  // a link to a folder counts as a link
  source.files.insert("apps/README.md");
  EXPECT_EQ(visibleSubfolders("apps", source), std::vector<std::string>{"web"});
  EXPECT_EQ(visibleSubfolders("./apps/", source), std::vector<std::string>{"web"});

  for (int index = 0; index < 70; ++index) {
    source.folders.insert(fmt::format("many/f{:02}", 69 - index));
  }
  const std::vector<std::string> many = visibleSubfolders("many", source);
  ASSERT_EQ(many.size(), 64u);
  EXPECT_EQ(many.front(), "f00");
  EXPECT_EQ(many.back(), "f63");
}

TEST(IsLiteralFolderPath, EveryPartMustBeAVisibleFolderAndNoPattern) {
  FakeSource source;
  source.folders.insert({"apps", "apps/web", "apps/linked", "apps/node_modules"});
  source.links.insert("apps/linked");
  const std::pair<std::string_view, bool> cases[] = {
      {"apps/web", true},           {"/apps//web/", true},  {"apps", true}, {"apps/*", false},
      {"ap?s/web", false},          {"apps/{web}", false},  {"", false},    {"apps/linked", false},
      {"apps/node_modules", false}, {"apps/missing", false}};
  for (const auto& [path, literal] : cases) {
    EXPECT_EQ(isLiteralFolderPath(path, source), literal) << path;
  }
}

}  // namespace
}  // namespace pierwick
