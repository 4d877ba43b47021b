// The private folders and variables of sandboxed apps, and the folder registry beside them.
#include "core/sandbox/sandbox_environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/base/pierwick_error.h"
#include "core/sandbox/github_app_folders.h"
#include "core/sandbox/sandbox_reach.h"
#include "core/testing/sandbox_test_dir.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

const AppID app{*Uuid::parse("1A2B3C4D-AAAA-4000-8000-000000000001")};

TEST(SandboxEnvironment, PointsTheAppAtItsPrivateFolders) {
  test::SandboxTestDir temp;
  const std::string state = temp.path() + "/state";
  // Socket paths must fit in 108 bytes, so the socket folder sits in a short temporary path,
  // wherever the build folder is.
  test::TempDir shortTemp;
  const std::string base = shortTemp.path().string() + "/sockets";
  const auto variables = SandboxEnvironment::variables(app, state, base);
  const std::string data = state + "/AppData/1a2b3c4d-aaaa-4000-8000-000000000001";
  const SandboxEnvironment::Variables expected = {
      {"HOME", data + "/.home"},
      {"TMPDIR", data + "/.tmp/"},
      {"XDG_CACHE_HOME", data + "/.home/.cache"},
      {"HF_HOME", state + "/Models/huggingface"},
      {"HUGGINGFACE_HUB_CACHE", state + "/Models/huggingface/hub"},
      {"TRANSFORMERS_CACHE", state + "/Models/huggingface/hub"},
      {"TORCH_HOME", state + "/Models/torch"},
      {"npm_config_logs_dir", data + "/.home/.npm/_logs"},
      {"PYTHONPYCACHEPREFIX", data + "/.home/.cache/pycache"},
      {"NX_DAEMON", "false"},
      {"NX_SOCKET_DIR", base + "/1a2b3c4d-sockets"},
  };
  EXPECT_EQ(variables, expected);
  for (const std::string& folder : {data + "/.home/.cache", data + "/.tmp",
                                    state + "/Models/huggingface/hub", state + "/Models/torch"}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
  struct stat status {};
  ASSERT_EQ(stat((base + "/1a2b3c4d-sockets").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  for (const auto& [name, value] : variables) {
    EXPECT_TRUE(SandboxEnvironment::reservedNames().contains(name)) << name;
  }
}

TEST(SandboxEnvironment, LeavesTheSocketFolderOutWhenTheBaseIsNotPrivate) {
  test::SandboxTestDir temp;
  const std::string base = temp.path() + "/sockets";
  fs::create_directories(base);
  chmod(base.c_str(), 0755);
  EXPECT_FALSE(
      SandboxEnvironment::variables(app, temp.path() + "/state", base).contains("NX_SOCKET_DIR"));
  struct stat status {};
  ASSERT_EQ(stat(base.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);  // not repaired

  const std::string linked = temp.path() + "/linked";
  fs::create_directories(temp.path() + "/real");
  chmod((temp.path() + "/real").c_str(), 0700);
  fs::create_directory_symlink(temp.path() + "/real", linked);
  EXPECT_THROW(ensureSocketFolder(linked), PierwickError);
  EXPECT_EQ(SandboxEnvironment::variables(app, "/proc/read-only-state", base).size(), 10u);
}

// A folder it makes is 0700 whatever the umask; one that was there is looked at, never changed.
TEST(EnsureOwnFolder, MakesAMissingFolderPrivateAndChangesNoOther) {
  test::SandboxTestDir temp;
  const mode_t saved = umask(0777);
  ensureOwnFolder(temp.path() + "/made", false);
  umask(saved);
  struct stat status {};
  ASSERT_EQ(stat((temp.path() + "/made").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  const std::string open = temp.path() + "/open";
  fs::create_directories(open);
  chmod(open.c_str(), 0755);
  EXPECT_NO_THROW(ensureOwnFolder(open, false));
  EXPECT_THROW(ensureOwnFolder(open, true), PierwickError);
  ASSERT_EQ(stat(open.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);

  fs::create_directory_symlink(temp.path() + "/made", temp.path() + "/link");
  EXPECT_THROW(ensureOwnFolder(temp.path() + "/link", false), PierwickError);
}

TEST(SandboxEnvironment, PlacesTheSocketBaseInTheRuntimeFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/1000/", 1);
  EXPECT_EQ(sandboxSocketBase(), "/run/user/1000/pierwick");
  // A runtime folder so deep that sockets in the apps' folders would pass 108 bytes.
  const std::string fits = "/" + std::string(47, 'r');
  setenv("XDG_RUNTIME_DIR", fits.c_str(), 1);
  EXPECT_EQ(sandboxSocketBase(), fits + "/pierwick");
  setenv("XDG_RUNTIME_DIR", (fits + "r").c_str(), 1);
  EXPECT_EQ(sandboxSocketBase(), "/tmp/pierwick-" + std::to_string(getuid()));
  EXPECT_TRUE(SandboxEnvironment::holdsSocketPaths(fits + "/pierwick/1a2b3c4d-sockets"));
  EXPECT_FALSE(SandboxEnvironment::holdsSocketPaths(fits + "r/pierwick/1a2b3c4d-sockets"));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(sandboxSocketBase(), "/tmp/pierwick-" + std::to_string(getuid()));
  if (saved != nullptr) {
    setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  }
  EXPECT_EQ(SandboxEnvironment::socketDirectory(app, "/b"), "/b/1a2b3c4d-sockets");
}

TEST(GitHubAppFolders, FindsTheInnermostRegisteredFolder) {
  test::SandboxTestDir temp;
  const std::string a = temp.path() + "/a/app";
  fs::create_directories(a + "/plugins/sub");
  fs::create_directory_symlink(a, temp.path() + "/link");
  GitHubAppFolders folders;
  const SandboxSpec spec{app, "/p.sb", "f"};
  folders.set(a, {spec, {{"HOME", "/h"}}});
  folders.set(a + "/plugins/sub", {std::nullopt, {}});
  EXPECT_EQ(folders.entryContaining(a + "/.git/HEAD")->spec, spec);
  EXPECT_EQ(folders.entryContaining(a)->spec, spec);
  EXPECT_EQ(folders.entryContaining(temp.path() + "/link/x")->spec, spec);
  EXPECT_EQ(folders.entryContaining(a + "/plugins/sub/x")->spec, std::nullopt);
  EXPECT_EQ(folders.entryContaining(a + "/plugins")->spec, spec);
  EXPECT_EQ(folders.entryContaining(a + "-old"), std::nullopt);
  folders.remove(temp.path() + "/link");
  EXPECT_EQ(folders.entryContaining(a + "/x"), std::nullopt);
}

TEST(AppOrigin, FollowsTheParentAndDecodesStrictly) {
  const AppID parent = AppID::random();
  const auto fromGitHub = [&](const AppID& id) { return id == parent; };
  EXPECT_EQ(appOriginOf(app, parent, fromGitHub), AppOrigin::github);
  EXPECT_EQ(appOriginOf(app, std::nullopt, fromGitHub), AppOrigin::local);
  EXPECT_EQ(json("github").get<AppOrigin>(), AppOrigin::github);
  EXPECT_EQ(json(AppOrigin::local), json("local"));
  EXPECT_THROW(json("GitHub").get<AppOrigin>(), DecodeError);
}

TEST(SandboxReach, DescribesWhatAnAppCanReach) {
  const SandboxReach none = SandboxReach::describe(std::nullopt, false);
  EXPECT_EQ(none.canUse.size(), 4u);
  EXPECT_EQ(none.cantOpen.front(),
            "Your Documents, Desktop, Downloads, Pictures, Movies and Music folders");
  EXPECT_EQ(none.cantOpen.back(), "Your computer's settings, other apps and the clipboard");
  EXPECT_EQ(none.exceptions, std::vector<std::string>{SandboxReach::homebrewNote});
  EXPECT_EQ(SandboxReach::describe(std::nullopt, true).exceptions.back(), SandboxReach::dockerNote);

  test::SandboxTestDir temp;
  const std::string h = temp.path() + "/home";
  for (const char* folder :
       {"Documents", "Desktop", "Downloads", "Pictures", "Movies", "code/Music"}) {
    fs::create_directories(h + "/" + folder);
  }
  SandboxPolicy policy;
  policy.home = h;
  for (const char* folder :
       {"Documents", "Desktop", "Downloads", "Pictures", "Movies", "code/Music"}) {
    policy.grants.push_back(FolderGrant{h + "/" + folder, FolderGrant::Access::read, Date{}});
  }
  policy.grants.front().access = FolderGrant::Access::readWrite;
  const SandboxReach reach = SandboxReach::describe(policy, false);
  EXPECT_EQ(reach.canUse[4], "Your Desktop folder (can open files)");
  EXPECT_EQ(reach.canUse[5], "Your Documents folder (can open and change files)");
  EXPECT_EQ(reach.cantOpen.front(), "Your Music folder");
  EXPECT_EQ(reach.cantOpen[4], "Other drives");
  EXPECT_EQ(listPhrase({}), "");
  EXPECT_EQ(listPhrase({"a", "b"}), "a and b");
  EXPECT_EQ(listPhrase({"a", "b", "c"}), "a, b and c");
}

}  // namespace
}  // namespace pierwick
