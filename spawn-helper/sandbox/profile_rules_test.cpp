// Reading a profile's file rules back, and agreeing with the engine's reading of the same rules.
#include "spawn-helper/sandbox/profile_rules.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/sandbox/sandbox_profile.h"
#include "core/testing/sandbox_test_dir.h"

namespace pierwick {
namespace {

using sandbox::AccessClass;
using sandbox::ProfileRules;

// Longer than std::regex could search: it recursed once per character and overflowed its stack
// on a path of about a hundred thousand characters.
const std::string longName(300000, '7');

TEST(ProfileRules, ReadsBackWhatTheEngineWrites) {
  test::SandboxTestDir scratch;
  const std::string root = scratch.path();
  std::filesystem::create_directories(root + "/home/Documents");
  SandboxPolicy policy = SandboxPolicy::make(
      AppID{*Uuid::parse("1A2B3C4D-0000-4000-8000-000000000001")}, SandboxPolicy::Phase::install,
      root + "/home/Pierwick/a", root + "/state",
      {FolderGrant{root + "/home/Documents", FolderGrant::Access::read, Date{}}}, root + "/home",
      root + "/sock\"et+s");
  policy.readableFiles = {root + "/state/ca.pem"};
  const ProfileRules rules = ProfileRules::parse(SandboxProfile::render(policy));
  const std::vector<FileRule> engineRules = policy.rules();
  std::size_t withReadOrWrite = 0;
  for (const FileRule& rule : engineRules) {
    withReadOrWrite += rule.operations.contains(FileRule::Operation::read) ||
                       rule.operations.contains(FileRule::Operation::write);
  }
  EXPECT_EQ(rules.rules().size(), withReadOrWrite);

  const std::string sockets = root + "/sock\"et+s";
  const std::string ownSockets = sockets + "/1a2b3c4d-sockets";
  for (const std::string& path :
       std::vector<std::string>{root + "/home/Documents/x",
                                root + "/home/Pierwick/a/b",
                                root + "/home/secret",
                                root + "/state/ca.pem",
                                root + "/state/Runtimes/cache/x",
                                root + "/state/Runtimes/pierwick-cache/y",
                                sockets + "/x",
                                ownSockets,
                                ownSockets + "/db.sock",
                                sockets + "/1a2b3c4d-",
                                sockets + "/1a2b3c4dX-sockets",
                                sockets + "/ffffffff-sockets/db.sock",
                                root + "/sock\"etXs/1a2b3c4d-sockets",
                                "/etc/hosts",
                                "/dev/pts/4",
                                "/dev/pts",
                                "/dev/pts/4a",
                                "/tmp/x",
                                "/home/other",
                                "/usr/local/var/db",
                                sockets + "/1a2b3c4d-" + longName,
                                ownSockets + "/" + longName + "/" + longName,
                                sockets + "/1a2b3c4e-" + longName,
                                "/dev/pts/" + longName,
                                "/dev/pts/" + longName + "x",
                                root + "/home/Documents/" + longName,
                                root + "/home/" + longName}) {
    SCOPED_TRACE(path.substr(0, 200));
    EXPECT_EQ(rules.allows(path, AccessClass::read),
              rulesAllow(engineRules, path, FileRule::Operation::read));
    EXPECT_EQ(rules.allows(path, AccessClass::write),
              rulesAllow(engineRules, path, FileRule::Operation::write));
  }
  // The agreement above would hold for two matchers wrong alike: the answers themselves.
  EXPECT_TRUE(rules.allows(sockets + "/1a2b3c4d-" + longName, AccessClass::write));
  EXPECT_FALSE(rules.allows(sockets + "/1a2b3c4e-" + longName, AccessClass::read));
  EXPECT_TRUE(rules.allows("/dev/pts/" + longName, AccessClass::write));
  EXPECT_FALSE(rules.allows("/dev/pts/" + longName + "x", AccessClass::write));
}

// A profile the helper does not understand is never applied: pierwick-spawn exits 126.
TEST(ProfileRules, RefusesAProfileWithAPatternOfAnotherForm) {
  for (const std::string pattern :
       {"^/a(b|c)$", "^/a.*$", "^/a[0-9]*$", "/a[0-9]+$", "^/a\\d+$", "^/a[é]+$"}) {
    SCOPED_TRACE(pattern);
    const std::string profile =
        "(version 1)\n(allow default)\n(deny file-read* (regex #\"" + pattern + "\"))\n";
    try {
      ProfileRules::parse(profile);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(
          std::string_view(error.what()).starts_with("a path pattern is not one the helper knows"))
          << error.what();
    }
  }
}

TEST(ProfileRules, FindsTheLiteralStartOfAPattern) {
  EXPECT_EQ(sandbox::literalPrefix("^/run/user/1000/pierwick\\.v2/1a2b3c4d-[^/]+(/.*)?$"),
            "/run/user/1000/pierwick.v2/1a2b3c4d-");
  EXPECT_EQ(sandbox::literalPrefix("^/dev/pts/[0-9]+$"), "/dev/pts/");
  EXPECT_EQ(sandbox::literalPrefix("^/ab?c$"), std::nullopt);
  EXPECT_EQ(sandbox::literalPrefix("/no/anchor$"), std::nullopt);
}

}  // namespace
}  // namespace pierwick
