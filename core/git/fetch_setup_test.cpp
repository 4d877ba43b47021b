// Tests of reading a repository's fetch setup from git's answers: the rev-parse lines it needs,
// the branch, which remote is fetched, the SSH command, and which FETCH_HEAD files are dated.
#include "core/git/fetch_setup.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

using namespace std::string_literals;

const Date someDate = *parseISO8601("2026-12-01T10:00:00Z");

std::optional<FetchSetup> setupOf(std::string_view revParse, std::string_view config) {
  return FetchSetup::read(revParse, config,
                          [](const std::string&) { return std::optional<Date>(someDate); });
}

TEST(FetchSetup, NeedsThreeLinesWithAbsolutePaths) {
  EXPECT_EQ(setupOf("/r/.git\n/r/.git/FETCH_HEAD", ""), std::nullopt);
  EXPECT_EQ(setupOf(".git\n/r/.git/FETCH_HEAD\nHEAD", ""), std::nullopt);
  EXPECT_EQ(setupOf("/r/.git\n.git/FETCH_HEAD\nHEAD", ""), std::nullopt);
  const auto setup = setupOf("/r/sub/../.git/\n/r/.git/FETCH_HEAD\nHEAD\n", "");
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->commonDir, "/r/.git");
  EXPECT_EQ(setup->branch, std::nullopt);
  EXPECT_EQ(setup->fetchHeadDates, std::vector<Date>{someDate});  // one file, read once
}

TEST(FetchSetup, ChoosesTheRemoteToFetch) {
  struct Case {
    std::string head;
    std::string config;
    std::optional<std::string> remote;
  };
  const std::string origin = "remote.origin.url\nhttps://x/o\0remote.origin.fetch\n+r\0"s;
  const std::vector<Case> cases = {
      {"HEAD", origin, "origin"},
      {"HEAD", "remote.upstream.url\nx\0"s, std::nullopt},
      {"refs/heads/main", origin + "branch.main.remote\n.\0"s, "origin"},
      {"refs/heads/main", origin + "branch.main.remote\n\0"s, "origin"},
      {"refs/heads/main", origin + "branch.main.remote\nfork\0"s, std::nullopt},
      {"refs/heads/main", origin + "remote.fork.url\nx\0branch.main.remote\nfork\0"s, "fork"},
      {"refs/heads/main", origin + "remote.-x.url\nx\0branch.main.remote\n-x\0"s, std::nullopt},
      {"refs/heads/main", "remote.my.fork.url\nx\0branch.main.remote\nmy.fork\0"s, "my.fork"},
      {"refs/heads/main", origin + "branch.other.remote\nfork\0remote.pushdefault\nx\0"s, "origin"},
  };
  for (const Case& c : cases) {
    const auto setup = setupOf("/r/.git\n/r/.git/FETCH_HEAD\n" + c.head, c.config);
    ASSERT_TRUE(setup) << c.config;
    EXPECT_EQ(setup->remote, c.remote) << c.config;
  }
  EXPECT_EQ(FetchSetup::chooseRemote(" origin \n\nfork", "fork"), "fork");
}

TEST(FetchSetup, ReadsTheSSHCommandAndBothFetchHeads) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"core.sshcommand\nssh -i key\0"s, "ssh -i key"},
      {"core.sshcommand\nfirst\0core.sshcommand\nsecond\0"s, "second"},
      {"core.sshcommand\n\0"s, std::nullopt},
      {"core.sshcommand\0"s, std::nullopt},
  };
  for (const auto& [config, expected] : cases) {
    EXPECT_EQ(setupOf("/r/.git\n/r/.git/FETCH_HEAD\nHEAD", config)->sshCommand, expected);
  }

  std::vector<std::string> asked;
  const auto setup = FetchSetup::read("/r/.git\n/r/.git/worktrees/w/FETCH_HEAD\nrefs/heads/w", "",
                                      [&asked](const std::string& path) -> std::optional<Date> {
                                        asked.push_back(path);
                                        return path.ends_with("worktrees/w/FETCH_HEAD")
                                                   ? std::nullopt
                                                   : std::optional<Date>(someDate);
                                      });
  EXPECT_EQ(asked,
            (std::vector<std::string>{"/r/.git/worktrees/w/FETCH_HEAD", "/r/.git/FETCH_HEAD"}));
  EXPECT_EQ(setup->fetchHeadDates, std::vector<Date>{someDate});
  EXPECT_EQ(setup->branch, "w");
  EXPECT_EQ(FetchSetup::modificationDate("/nonexistent/FETCH_HEAD"), std::nullopt);
}

}  // namespace
}  // namespace pierwick
