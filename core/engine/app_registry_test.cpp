#include "core/engine/app_registry.h"

#include <gtest/gtest.h>

#include "core/state/canonical_path.h"
#include "core/testing/file_contents.h"
#include "core/testing/forked_child.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::namesIn;
using test::runBlocking;
using test::TempDir;
using test::writeFile;

const AppID shop{*Uuid::parse("0A2B4C6D-8E0F-4A1B-9C3D-5E7F9A1B3C5D")};
const AppID parent{*Uuid::parse("1B2B4C6D-8E0F-4A1B-9C3D-5E7F9A1B3C5D")};

// A registration with no configuration location and no flags.
RegisteredApp registered(AppID id, std::string path) {
  RegisteredApp app;
  app.id = id;
  app.projectPath = std::move(path);
  return app;
}

struct Registry {
  BlockingPool pool{1};
  TempDir dir;
  fs::path file = dir.path() / "registry.json";

  std::unique_ptr<AppRegistry> open() { return runBlocking(AppRegistry::open(pool, file)); }
};

TEST(AppRegistry, WritesItsExactLayout) {
  Registry fixture;
  auto registry = fixture.open();
  EXPECT_TRUE(runBlocking(registry->apps()).empty());
  EXPECT_FALSE(fs::exists(fixture.file));

  runBlocking(registry->replaceOrAppend(registered(shop, "/src/shop")));
  runBlocking(registry->replaceOrAppend(
      RegisteredApp{parent, "/src/shop-feature", ConfigLocation::managed, true, false,
                    WorktreeLink{shop, "/src/shop/.git", "/src/shop/.git/worktrees/f", 2, "f"}}));
  EXPECT_EQ(contentOf(fixture.file), R"([
  {
    "archived" : false,
    "autostart" : false,
    "id" : "0A2B4C6D-8E0F-4A1B-9C3D-5E7F9A1B3C5D",
    "projectPath" : "\/src\/shop"
  },
  {
    "archived" : false,
    "autostart" : true,
    "configLocation" : "managed",
    "id" : "1B2B4C6D-8E0F-4A1B-9C3D-5E7F9A1B3C5D",
    "projectPath" : "\/src\/shop-feature",
    "worktree" : {
      "admin" : "\/src\/shop\/.git\/worktrees\/f",
      "commonDir" : "\/src\/shop\/.git",
      "label" : "f",
      "parent" : "0A2B4C6D-8E0F-4A1B-9C3D-5E7F9A1B3C5D",
      "slot" : 2
    }
  }
])");

  runBlocking(registry->removeEntries(shop));
  ASSERT_EQ(runBlocking(registry->apps()).size(), 1u);
  EXPECT_EQ(runBlocking(registry->apps())[0].id, parent);
}

TEST(AppRegistry, ReadsElementsLenientlyAndKeepsUnreadableOnesAsWritten) {
  Registry fixture;
  writeFile(fixture.file, R"([
    {"id": "0a2b4c6d-8e0f-4a1b-9c3d-5e7f9a1b3c5d", "projectPath": "/src/shop", "configLocation": "x",
     "autostart": "yes", "worktree": {"parent": "0a2b4c6d-8e0f-4a1b-9c3d-5e7f9a1b3c5d",
     "commonDir": "/c", "admin": "/a", "slot": 1}},
    {"projectPath": "/src/lost", "note": "no id"}
  ])");
  auto registry = fixture.open();
  const std::vector<RegisteredApp> apps = runBlocking(registry->apps());
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0], (RegisteredApp{shop, "/src/shop", ConfigLocation::project, false, false,
                                    std::nullopt}));

  runBlocking(registry->replaceOrAppend(registered(parent, "/src/blog")));
  const json written = json::parse(contentOf(fixture.file));
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[1], json::parse(R"({"projectPath": "/src/lost", "note": "no id"})"));
  EXPECT_EQ(namesIn(fixture.dir.path()),
            (std::vector<std::string>{"registry.json", "registry.json.lock"}));
}

TEST(AppRegistry, MovesAsideAFileThatIsNotAnArray) {
  Registry fixture;
  writeFile(fixture.file, R"({"id": "x"})");
  auto registry = fixture.open();
  EXPECT_TRUE(runBlocking(registry->apps()).empty());
  EXPECT_TRUE(fs::exists(fixture.dir.path() / "registry.json.corrupt"));
}

TEST(AppRegistry, FindsAFolderStoredThroughALinkAndTheFirstOfTwo) {
  Registry fixture;
  fs::create_directories(fixture.dir.path() / "real" / "shop");
  fs::create_directory_symlink(fixture.dir.path() / "real", fixture.dir.path() / "link");
  auto registry = fixture.open();
  const std::string linked = (fixture.dir.path() / "link" / "shop").string();
  runBlocking(registry->replaceOrAppend(registered(shop, linked)));
  runBlocking(registry->replaceOrAppend(registered(parent, linked)));

  const RegisteredApp found =
      runBlocking(registry->findOrAppend(registered(AppID::random(), canonicalPath(linked))));
  EXPECT_EQ(found.id, shop);
  EXPECT_EQ(runBlocking(registry->apps()).size(), 2u);
}

// No pool runs in the test process while the children are forked.
TEST(AppRegistry, TwoProcessesAddingOneFolderStoreOneEntry) {
  const TempDir dir;
  const fs::path file = dir.path() / "registry.json";
  const std::string folder = dir.path().string();
  std::vector<test::ForkedChild> adders;
  for (int adder = 0; adder < 2; ++adder) {
    adders.emplace_back([&file, &folder] {
      BlockingPool pool(1);
      runBlocking([](BlockingPool& threads, fs::path registryFile,
                     std::string path) -> asio::awaitable<void> {
        auto registry = co_await AppRegistry::open(threads, registryFile);
        RegisteredApp entry = registered(AppID::random(), std::move(path));
        co_await registry->findOrAppend(std::move(entry));
      }(pool, file, folder));
      return 0;
    });
  }
  for (test::ForkedChild& adder : adders) {
    EXPECT_EQ(adder.exitStatus(), 0);
  }
  BlockingPool pool(1);
  EXPECT_EQ(runBlocking(runBlocking(AppRegistry::open(pool, file))->apps()).size(), 1u);
}

}  // namespace
}  // namespace pierwick
