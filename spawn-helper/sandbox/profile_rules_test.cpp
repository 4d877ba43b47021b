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

TEST(ProfileRules, ReadsBackWhatTheEngineWrites) {
  test::SandboxTestDir scratch;
  const std::string root = scratch.path();
  std::filesystem::create_directories(root + "/home/Documents");
  SandboxPolicy policy = SandboxPolicy::make(
      AppID::random(), SandboxPolicy::Phase::install, root + "/home/Pierwick/a", root + "/state",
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
  for (const std::string& path : std::vector<std::string>{
           root + "/home/Documents/x", root + "/home/Pierwick/a/b", root + "/home/secret",
           root + "/state/ca.pem", root + "/state/Runtimes/cache/x",
           root + "/state/Runtimes/pierwick-cache/y", root + "/sock\"et+s/x", "/etc/hosts",
           "/dev/pts/4", "/dev/pts", "/tmp/x", "/home/other", "/usr/local/var/db"}) {
    EXPECT_EQ(rules.allows(path, AccessClass::read),
              rulesAllow(engineRules, path, FileRule::Operation::read))
        << path;
    EXPECT_EQ(rules.allows(path, AccessClass::write),
              rulesAllow(engineRules, path, FileRule::Operation::write))
        << path;
  }
}

TEST(ProfileRules, FindsTheLiteralStartOfAPattern) {
  EXPECT_EQ(sandbox::literalPrefix("^/run/user/1000/pierwick\\.v2/1a2b3c4d-[^/]+(/.*)?$"),
            "/run/user/1000/pierwick.v2/1a2b3c4d-");
  EXPECT_EQ(sandbox::literalPrefix("^/dev/pts/[0-9]+$"), "/dev/pts/");
  EXPECT_EQ(sandbox::literalPrefix("^/ab?c"), "/a");
  EXPECT_EQ(sandbox::literalPrefix("/no/anchor"), std::nullopt);
}

}  // namespace
}  // namespace pierwick
