#include "core/environment/installed_versions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/testing/file_contents.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::TempDir;

void folder(const std::filesystem::path& path) { std::filesystem::create_directories(path); }

// Sets a file's modification time, so a "touch" is seen whatever the clock's granularity.
void setModified(const std::filesystem::path& file, long seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

std::vector<std::string> described(const std::vector<InstalledVersion>& versions) {
  std::vector<std::string> texts;
  for (const InstalledVersion& installed : versions) {
    texts.push_back(std::string(rawValue(installed.manager)) + " " +
                    installed.version.description());
  }
  return texts;
}

TEST(InstalledVersions, ListsEveryManagersInstallsNewestFirst) {
  TempDir home;
  const std::filesystem::path root = home.path();
  folder(root / ".nvm/versions/node/v20.11.1");
  folder(root / ".nvm/versions/node/v18.19.0");
  folder(root / ".nvm/versions/node/.DS_Store");
  folder(root / ".asdf/installs/nodejs/20.11.1");
  folder(root / ".local/share/mise/installs/node/21.0.0");
  folder(root / ".pyenv/versions/system");
  folder(root / ".pyenv/versions/3.13.0rc1");
  folder(root / ".pyenv/versions/3.12.1");
  folder(root / ".rubies/ruby-3.3.0");
  folder(root / ".rbenv/versions/3.2.2");
  const InstalledVersions versions{root.string(), {}};

  EXPECT_EQ(
      described(versions.installed(EnvTool::node)),
      (std::vector<std::string>{"mise 21.0.0", "nvm 20.11.1", "asdf 20.11.1", "nvm 18.19.0"}));
  EXPECT_EQ(described(versions.installed(EnvTool::python)),
            std::vector<std::string>{"pyenv 3.12.1"});
  EXPECT_EQ(described(versions.installed(EnvTool::ruby)),
            (std::vector<std::string>{"chruby 3.3.0", "rbenv 3.2.2"}));
  EXPECT_EQ(versions.managers(EnvTool::node),
            (std::vector<VersionManager>{VersionManager::nvm, VersionManager::asdf,
                                         VersionManager::mise}));
  EXPECT_EQ(versions.managers(EnvTool::ruby),
            (std::vector<VersionManager>{VersionManager::rbenv, VersionManager::chruby}));
  for (const EnvTool tool : {EnvTool::npm, EnvTool::pnpm, EnvTool::yarn}) {
    EXPECT_TRUE(versions.installed(tool).empty());
    EXPECT_TRUE(versions.managers(tool).empty());
  }
}

TEST(InstalledVersions, VariablesMoveTheRoots) {
  TempDir home;
  TempDir elsewhere;
  folder(home.path() / ".nvm/versions/node/v16.0.0");
  folder(elsewhere.path() / "versions/node/v22.1.0");
  folder(home.path() / "data/fnm/node-versions/v20.0.0");

  const InstalledVersions moved{
      home.path().string(),
      {{"NVM_DIR", elsewhere.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}}};
  EXPECT_EQ(described(moved.installed(EnvTool::node)),
            (std::vector<std::string>{"nvm 22.1.0", "fnm 20.0.0"}));

  // The default alias moves with the root.
  folder(elsewhere.path() / "alias");
  test::writeFile(elsewhere.path() / "alias/default", "22");
  EXPECT_NE(moved.fingerprint({}).find(elsewhere.path().string() + "/alias/default "),
            std::string::npos);

  // Set but empty: the root is the empty text, not the default.
  const InstalledVersions empty{home.path().string(), {{"NVM_DIR", ""}}};
  EXPECT_TRUE(empty.installed(EnvTool::node).empty());
}

TEST(InstalledVersions, FingerprintFollowsInstallsAndDefaultFiles) {
  TempDir home;
  const InstalledVersions versions{home.path().string(), {}};
  EXPECT_EQ(versions.fingerprint({EnvTool::node}), "");

  folder(home.path() / ".nvm/versions/node/v20.11.1");
  EXPECT_EQ(versions.fingerprint({EnvTool::node}), "node nvm 20.11.1");
  EXPECT_EQ(versions.fingerprint({}), "");

  test::writeFile(home.path() / ".bashrc", "export PATH\n");
  setModified(home.path() / ".bashrc", 1700000000);
  const std::string withRC = versions.fingerprint({EnvTool::node});
  EXPECT_EQ(withRC,
            "node nvm 20.11.1\n" + (home.path() / ".bashrc").string() + " 1700000000.000000000");
  setModified(home.path() / ".bashrc", 1700000001);
  EXPECT_NE(versions.fingerprint({EnvTool::node}), withRC);

  folder(home.path() / ".pyenv");
  test::writeFile(home.path() / ".pyenv/version", "3.11\n");
  setModified(home.path() / ".pyenv/version", 1700000000);
  const std::string before = versions.fingerprint({});
  setModified(home.path() / ".pyenv/version", 1700000100);
  EXPECT_NE(versions.fingerprint({}), before);
}

TEST(VersionManager, OwnsExecutablesByPath) {
  const std::pair<std::string, std::optional<VersionManager>> cases[] = {
      {"/home/ann/.nvm/versions/node/v20/bin/node", VersionManager::nvm},
      {"/usr/local/.nvm/versions/node/v20/bin/node", VersionManager::nvm},
      {"/run/user/1000/fnm_multishells/123/bin/node", VersionManager::fnm},
      {"/home/ann/.local/share/mise/installs/node/21/bin/node", VersionManager::mise},
      {"/home/ann/.rubies/ruby-3.3.0/bin/ruby", VersionManager::chruby},
      {"/home/linuxbrew/.linuxbrew/bin/node", VersionManager::homebrew},
      {"/opt/homebrew/bin/node", VersionManager::homebrew},
      {"/usr/local/bin/node", std::nullopt},
      {"/usr/bin/python3", VersionManager::system},
      {"/bin/zsh", VersionManager::system},
      {"/home/ann/bin/node", std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(owningManager(path), expected);
  }
  EXPECT_EQ(label(VersionManager::system), "Linux");
  EXPECT_EQ(label(VersionManager::homebrew), "Homebrew");
}

TEST(InstalledVersion, EqualVersionsCompareEqualAndRoundTrip) {
  const InstalledVersion short18{VersionManager::nvm, ToolVersion{{18}}};
  EXPECT_EQ(short18, (InstalledVersion{VersionManager::nvm, ToolVersion{{18, 0}}}));
  EXPECT_EQ(canonicalJSON(json(short18)), R"({"manager":"nvm","version":{"components":[18]}})");
  EXPECT_EQ(json(short18).get<InstalledVersion>(), short18);
  EXPECT_THROW(
      json::parse(R"({"manager":"volta","version":{"components":[1]}})").get<InstalledVersion>(),
      std::exception);
}

}  // namespace
}  // namespace pierwick
