// The policy's rules and the answers of `allows`, on a fixture home and state folder.
#include "core/sandbox/sandbox_policy.h"
#include "core/base/json.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/platform/user_account.h"
#include "core/testing/sandbox_test_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using Access = SandboxPolicy::Access;

struct Fixture {
  test::SandboxTestDir temp;
  std::string root = temp.path();
  std::string home = root + "/home";
  std::string state = root + "/home/.local/share/Pierwick";
  std::string app = root + "/home/Pierwick/notes";
  AppID id{*Uuid::parse("1A2B3C4D-0000-4000-8000-000000000001")};

  Fixture() {
    for (const std::string& folder :
         {app, state, home + "/Documents", home + "/.config/gh", home + "/.config/nvim",
          home + "/.ssh", home + "/code", home + "/Pierwick/other", home + "/snap/brave",
          home + "/.var/app/org.mozilla.firefox"}) {
      fs::create_directories(folder);
    }
    fs::create_symlink(home + "/code", root + "/code-link");
  }

  SandboxPolicy policy(std::vector<FolderGrant> grants = {},
                       SandboxPolicy::Phase phase = SandboxPolicy::Phase::run) const {
    return SandboxPolicy::make(id, phase, app, state, std::move(grants), home, root + "/sockets");
  }
};

FolderGrant grant(std::string path, FolderGrant::Access access) {
  return FolderGrant{std::move(path), access, Date{}};
}

TEST(SandboxPolicy, AllowsWhatItsRulesSay) {
  Fixture fixture;
  const std::string& h = fixture.home;
  const SandboxPolicy policy =
      fixture.policy({grant(h + "/Documents", FolderGrant::Access::read),
                      grant(h + "/.config", FolderGrant::Access::readWrite),
                      grant(h + "/snap", FolderGrant::Access::readWrite),
                      grant(h + "/.var", FolderGrant::Access::readWrite)});
  struct Case {
    std::string path;
    bool read;
    bool write;
  };
  const std::vector<Case> cases = {
      {"/etc/hosts", true, false},
      {"/usr/bin/env", true, false},
      {"/tmp/scratch", true, true},
      {"/var/tmp/x", true, true},
      {"/dev/null", true, true},
      {"/dev/pts/3", true, true},
      {"/dev/pts", true, false},
      {"/dev/sda", true, false},
      {"/home/bob/notes.txt", false, false},
      {"/root/.bashrc", false, false},
      {"/media/usb/a", false, false},
      {"/mnt/disk", false, false},
      {h + "/secret.txt", false, false},
      {h, true, false},  // listed: it holds the app's folder
      {h + "/Pierwick", true, false},
      {h + "/Pierwick/other/file", false, false},
      {fixture.app + "/main.py", true, true},
      {fixture.app, true, true},
      {fixture.state + "/AppData/1a2b3c4d-0000-4000-8000-000000000001/.home/x", true, true},
      {fixture.state + "/AppData/ffffffff-0000-4000-8000-000000000001/x", false, false},
      {fixture.state + "/Models/m.bin", true, true},
      {fixture.state + "/Runtimes/node/bin/node", true, false},
      {fixture.state + "/Runtimes/cache/npm", true, false},  // written while installing only
      {fixture.state + "/Runtimes/pierwick-cache/x", false, false},
      {fixture.state + "/library.json", false, false},
      {fixture.root + "/sockets/1a2b3c4d-sockets/db.sock", true, true},
      {fixture.root + "/sockets/1a2b3c4d-other", true, true},
      {fixture.root + "/sockets/99999999-sockets/db.sock", false, false},
      {h + "/Documents/report.pdf", true, false},
      {h + "/.config/nvim/init.lua", true, true},
      {h + "/.config/gh/hosts.yml", false, false},  // a grant never reopens a protected place
      {h + "/.config/vivaldi/Default/Cookies", false, false},
      {h + "/.config/opera/Cookies", false, false},
      {h + "/snap/brave/current/Cookies", false, false},
      {h + "/snap/code/x", true, true},
      {h + "/.var/app/org.mozilla.firefox/.mozilla/x", false, false},
      {h + "/.var/app/org.gnome.Maps/x", true, true},
      {h + "/.ssh/id_ed25519", false, false},
      {h + "/.sshkeys", false, false},
      {fixture.root + "/code-link/app.js", false, false},  // through a link into the home folder
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(policy.allows(entry.path, Access::read), entry.read) << entry.path;
    EXPECT_EQ(policy.allows(entry.path, Access::write), entry.write) << entry.path;
  }
}

TEST(SandboxPolicy, KeepsOnlyGrantsOfExistingFoldersNoRuleRefuses) {
  Fixture fixture;
  const std::string& h = fixture.home;
  std::ofstream(h + "/file.txt") << "x";
  const SandboxPolicy policy = fixture.policy({
      grant(h + "/code", FolderGrant::Access::readWrite),
      grant(h + "/Documents/", FolderGrant::Access::read),
      grant(h + "/code", FolderGrant::Access::read),
      grant(h + "/missing", FolderGrant::Access::read),
      grant(h + "/file.txt", FolderGrant::Access::read),
      grant(h + "/.ssh", FolderGrant::Access::read),
      grant(h, FolderGrant::Access::read),
      grant("/", FolderGrant::Access::read),
  });
  std::vector<std::pair<std::string, FolderGrant::Access>> kept;
  for (const FolderGrant& effective : policy.effectiveGrants()) {
    kept.emplace_back(effective.path, effective.access);
  }
  const std::vector<std::pair<std::string, FolderGrant::Access>> expected = {
      {h + "/Documents", FolderGrant::Access::read},
      {h + "/code", FolderGrant::Access::read},
      {h + "/code", FolderGrant::Access::readWrite}};
  EXPECT_EQ(kept, expected);
}

TEST(SandboxPolicy, OpensThePhaseRulesOnlyWhileInstalling) {
  Fixture fixture;
  SandboxPolicy install = fixture.policy({}, SandboxPolicy::Phase::install);
  const std::string cache = fixture.state + "/Runtimes/cache/npm/x";
  EXPECT_TRUE(install.allows(cache, Access::write));
  install.mirrorsFolder = fixture.state + "/GitHubApps/a/mirrors";
  EXPECT_TRUE(install.allows(*install.mirrorsFolder + "/v2.tar", Access::read));
  EXPECT_FALSE(install.allows(*install.mirrorsFolder + "/v2.tar", Access::write));

  SandboxPolicy run = fixture.policy();
  run.mirrorsFolder = install.mirrorsFolder;
  EXPECT_FALSE(run.allows(cache, Access::write));
  EXPECT_FALSE(run.allows(*run.mirrorsFolder + "/v2.tar", Access::read));
  EXPECT_EQ(run.rules().size(), install.rules().size() - 2);
}

TEST(SandboxPolicy, KeepsOnlyAncestorsInsideTheHomeFolderListable) {
  Fixture fixture;
  SandboxPolicy policy = fixture.policy();
  policy.appFolder = "/media/usb/app";
  const auto listable = policy.rules()[5];
  ASSERT_EQ(listable.comment,
            "the folders above its own folder can be listed, not what is in them");
  EXPECT_TRUE(listable.matchers.empty());

  policy.home = "/home/ann";
  policy.appFolder = "/home/ann/Pierwick/x";
  const std::vector<FileRule::Matcher> expected = {FileRule::Literal{"/home"},
                                                   FileRule::Literal{"/home/ann"},
                                                   FileRule::Literal{"/home/ann/Pierwick"}};
  EXPECT_EQ(policy.rules()[5].matchers, expected);
}

TEST(SandboxPolicy, EscapesTheSocketBaseInItsPattern) {
  SandboxPolicy policy;
  policy.socketBase = "/run/user/1000/pierwick.v2+x";
  policy.socketFolder = "/run/user/1000/pierwick.v2+x/1a2b3c4d-sockets";
  EXPECT_EQ(policy.socketFolderPattern(),
            "^/run/user/1000/pierwick\\.v2\\+x/1a2b3c4d-[^/]+(/.*)?$");
  policy.socketFolder.reset();
  EXPECT_EQ(policy.socketFolderPattern(), std::nullopt);
}

TEST(SandboxRulePrimitives, EscapeCompileAndListAncestors) {
  EXPECT_EQ(regexEscaped("a.b-c"), "a\\.b-c");
  EXPECT_EQ(regexEscaped("x|y"), "x\\|y");
  EXPECT_EQ(regexEscaped("^$*+?()[]{}\\"), "\\^\\$\\*\\+\\?\\(\\)\\[\\]\\{\\}\\\\");
  EXPECT_EQ(regexEscaped("plain ünïcode"), "plain ünïcode");
  EXPECT_THROW(FileRule::Regex("^/a.*$"), std::invalid_argument);
  EXPECT_EQ(ancestorFolders({"/a/b/c", "/a/x"}), (std::vector<std::string>{"/a", "/a/b"}));
  EXPECT_TRUE(ancestorFolders({"/top"}).empty());
  EXPECT_TRUE(ancestorFolders({}).empty());
  EXPECT_FALSE(accountHomeFolder().empty());
}

}  // namespace
}  // namespace pierwick
