// The grant store over real files: how grants are added, upgraded and revoked, what it refuses,
// and the forms of its two files.
#include "core/sandbox/sandbox_grant_store.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/blocking_pool.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::runBlocking;
using Access = FolderGrant::Access;

const AppID app{*Uuid::parse("1A2B3C4D-0000-4000-8000-000000000001")};
const AppID other{*Uuid::parse("1A2B3C4D-0000-4000-8000-000000000002")};

Date at(int seconds) { return Date{} + std::chrono::seconds(1'800'000'000 + seconds); }

std::string contents(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class SandboxGrantStoreTest : public ::testing::Test {
protected:
  test::TempDir folder;
  std::string home = (folder.path() / "home").string();
  fs::path state = folder.path() / "state";
  BlockingPool pool{2};
  Date now = at(0);

  SandboxGrantStoreTest() {
    fs::create_directories(home + "/work/site");
    fs::create_directories(home + "/code");
    fs::create_directories(home + "/.ssh");
    fs::create_directories(state);
  }

  std::unique_ptr<SandboxGrantStore> open() {
    SharedStateFile::Now clock = [this] { return now; };
    return runBlocking(SandboxGrantStore::open(pool, state, home, std::move(clock)));
  }

  void grant(SandboxGrantStore& store, const std::string& path, Access access) {
    runBlocking(store.grant(app, path, access));
  }
  std::vector<FolderGrant> grants(SandboxGrantStore& store, AppID of = app) {
    return runBlocking(store.grants(of));
  }
};

TEST_F(SandboxGrantStoreTest, UpgradesToReadWriteAndNeverDowngrades) {
  const auto store = open();
  const std::string site = home + "/work/site";
  struct Step {
    Access requested;
    Access expected;
  };
  const std::vector<Step> steps = {
      {Access::read, Access::read},
      {Access::read, Access::read},            // again: one grant, first date kept
      {Access::readWrite, Access::readWrite},  // upgraded in place
      {Access::read, Access::readWrite},       // never lowered
  };
  for (std::size_t index = 0; index < steps.size(); ++index) {
    now = at(static_cast<int>(index) * 60);
    grant(*store, site + "/./", steps[index].requested);
    EXPECT_EQ(grants(*store), (std::vector<FolderGrant>{{site, steps[index].expected, at(0)}}))
        << "step " << index;
  }
  // The file keeps whole seconds and the documented form.
  const json written = json::parse(contents(state / "sandbox-grants.json"));
  EXPECT_EQ(written, json::parse(R"({"1a2b3c4d-0000-4000-8000-000000000001": [
      {"access": "readWrite", "grantedAt": "2027-01-15T08:00:00Z", "path": ")" +
                                 site + R"("}]})"));
}

TEST_F(SandboxGrantStoreTest, ListsGrantsByPathButKeepsThemInTheOrderGiven) {
  const auto store = open();
  grant(*store, home + "/work/site", Access::read);
  grant(*store, home + "/code", Access::readWrite);
  grant(*store, home + "/work", Access::read);
  const auto listed = grants(*store);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].path, home + "/code");
  EXPECT_EQ(listed[1].path, home + "/work");
  EXPECT_EQ(listed[2].path, home + "/work/site");
  const json written = json::parse(contents(state / "sandbox-grants.json"));
  EXPECT_EQ(written[app.description()][0]["path"], home + "/work/site");
  EXPECT_TRUE(grants(*store, other).empty());
}

TEST_F(SandboxGrantStoreTest, KeepsTheTargetOfALinkAndRevokesByEither) {
  const auto store = open();
  const std::string target = home + "/work/site";
  const std::string link = home + "/site-link";
  fs::create_directory_symlink(target, link);
  for (const std::string& revokedBy : {link, target}) {
    grant(*store, link, Access::read);
    grant(*store, home + "/code", Access::read);
    ASSERT_EQ(grants(*store).size(), 2u);
    EXPECT_EQ(grants(*store)[1].path, target);
    runBlocking(store->revoke(app, revokedBy));
    EXPECT_EQ(grants(*store).size(), 1u) << revokedBy;
    EXPECT_EQ(grants(*store)[0].path, home + "/code");
    runBlocking(store->revoke(app, home + "/code"));
    // No empty list is left behind.
    EXPECT_EQ(json::parse(contents(state / "sandbox-grants.json")), json::object()) << revokedBy;
  }
}

TEST_F(SandboxGrantStoreTest, RefusesProtectedPlacesWithoutWriting) {
  const auto store = open();
  struct Case {
    std::string folder;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/", "Pierwick doesn't give apps access to your whole computer."},
      {"/home", "Pierwick doesn't give apps access to everyone's home folders."},
      {home, "Pierwick doesn't give apps access to your whole home folder."},
      {home + "/../home/", "Pierwick doesn't give apps access to your whole home folder."},
      {folder.path().string(), "Pierwick doesn't give apps access to your whole home folder."},
      {home + "/.ssh", "Pierwick doesn't give apps access to your SSH keys."},
  };
  for (const Case& entry : cases) {
    try {
      grant(*store, entry.folder, Access::read);
      ADD_FAILURE() << entry.folder << " was granted";
    } catch (const PierwickError& error) {
      EXPECT_EQ(error.code(), PierwickError::Code::notPermitted) << entry.folder;
      EXPECT_EQ(error.message(), entry.message) << entry.folder;
      EXPECT_EQ(error.details(), (PierwickError::Details{{"path", entry.folder}}));
    }
  }
  EXPECT_FALSE(fs::exists(state / "sandbox-grants.json"));
}

TEST_F(SandboxGrantStoreTest, ReportsASaveThatFailsAndKeepsTheFile) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root writes into a read-only folder";
  }
  const auto store = open();
  grant(*store, home + "/code", Access::read);
  fs::permissions(state, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    grant(*store, home + "/work", Access::read);
    ADD_FAILURE() << "the save went through";
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.code(), PierwickError::Code::ioError);
    EXPECT_TRUE(error.message().starts_with("could not save folder access: ")) << error.message();
  }
  fs::permissions(state, fs::perms::owner_all);
  EXPECT_EQ(grants(*store).size(), 1u);
}

TEST_F(SandboxGrantStoreTest, MovesAnUndecodableGrantsFileAsideWhenOpened) {
  const std::string garbled = R"({"1a2b3c4d-0000-4000-8000-000000000001": []} trailing)";
  std::ofstream(state / "sandbox-grants.json") << garbled;
  {
    // Read through a store made before the file went bad: empty, and nothing moved.
    std::ofstream(state / "sandbox-grants.json") << "{}";
    const auto earlier = open();
    std::ofstream(state / "sandbox-grants.json") << garbled;
    EXPECT_TRUE(grants(*earlier).empty());
    EXPECT_EQ(contents(state / "sandbox-grants.json"), garbled);
  }
  const auto store = open();
  EXPECT_FALSE(fs::exists(state / "sandbox-grants.json"));
  EXPECT_EQ(contents(state / "sandbox-grants.json.corrupt"), garbled);
  grant(*store, home + "/code", Access::read);
  EXPECT_EQ(grants(*store).size(), 1u);
}

TEST_F(SandboxGrantStoreTest, ReadsDockerPartsInEveryFormAndWritesTheObjectForm) {
  std::ofstream(state / "sandbox-docker-parts.json") << R"({
    "1a2b3c4d-0000-4000-8000-000000000001": ["db", "cache", "db"],
    "1a2b3c4d-0000-4000-8000-000000000002": 42,
    "1a2b3c4d-0000-4000-8000-000000000003": "db"})";
  const auto store = open();
  using Parts = std::map<std::string, DockerPart>;
  EXPECT_EQ(runBlocking(store->dockerParts(app)),
            (Parts{{"cache", {"", std::nullopt}}, {"db", {"", std::nullopt}}}));
  EXPECT_EQ(runBlocking(store->dockerParts(other)), Parts{});

  // Any save rewrites every member in the object form; an empty map removes the member.
  const Parts parts = {{"db", {"docker compose up db", "docker compose stop db"}},
                       {"web", {"docker run web", std::nullopt}}};
  runBlocking(store->saveDockerParts(parts, other));
  EXPECT_EQ(runBlocking(store->dockerParts(other)), parts);
  runBlocking(store->saveDockerParts({}, other));
  EXPECT_EQ(json::parse(contents(state / "sandbox-docker-parts.json")), json::parse(R"({
              "1a2b3c4d-0000-4000-8000-000000000001": {"cache": {"command": ""},
                                                       "db": {"command": ""}},
              "1a2b3c4d-0000-4000-8000-000000000003": {}})"));
}

TEST_F(SandboxGrantStoreTest, ForgetsAnAppsGrantsAndDockerParts) {
  const auto store = open();
  grant(*store, home + "/code", Access::read);
  runBlocking(store->grant(other, home + "/work", Access::read));
  const std::map<std::string, DockerPart> parts = {{"db", {"docker compose up db", std::nullopt}}};
  runBlocking(store->saveDockerParts(parts, app));
  runBlocking(store->forget(app));
  EXPECT_TRUE(grants(*store).empty());
  EXPECT_TRUE(runBlocking(store->dockerParts(app)).empty());
  EXPECT_EQ(grants(*store, other).size(), 1u);
}

}  // namespace
}  // namespace pierwick
