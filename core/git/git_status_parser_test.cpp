// Tests of the porcelain status and log-line parsers: the header rules (detached heads, the
// ahead/behind words, a gone upstream), how each kind of entry counts, NUL splitting, the strict
// commit date, and the records' JSON form.
#include "core/git/git_status_parser.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

using namespace std::string_literals;

const std::string oid = "0123456789abcdef0123456789abcdef01234567";

GitStatus parsed(const std::string& status) {
  return GitStatusParser::parse(status, std::nullopt, std::nullopt);
}

TEST(GitStatusParser, EmptyOutputIsACleanUnnamedBranch) {
  const GitStatus status = parsed("");
  EXPECT_EQ(status, GitStatus{});
  EXPECT_EQ(status.upstreamText(), std::nullopt);
}

TEST(GitStatusParser, DetachedHeadIsNamedByItsCommit) {
  const GitStatus withOid = parsed("# branch.oid " + oid + "\0# branch.head (detached)\0"s);
  EXPECT_TRUE(withOid.detached);
  EXPECT_EQ(withOid.branch, "0123456");
  const GitStatus withoutOid = parsed("# branch.head (detached)\0"s);
  EXPECT_TRUE(withoutOid.detached);
  EXPECT_EQ(withoutOid.branch, "");
}

TEST(GitStatusParser, UpstreamRelationFollowsTheAheadBehindHeader) {
  struct Case {
    std::string abLine;  // empty: no such header
    std::optional<std::int64_t> ahead;
    std::optional<std::int64_t> behind;
    bool gone;
  };
  const std::vector<Case> cases = {
      {"# branch.ab +3 -0", 3, 0, false},
      {"# branch.ab   +3   -12  ", 3, 12, false},
      {"", std::nullopt, std::nullopt, true},
      {"# branch.ab +3", std::nullopt, std::nullopt, true},
      {"# branch.ab + -0", std::nullopt, std::nullopt, true},
      {"# branch.ab +3 -0 +1", std::nullopt, std::nullopt, true},
      {"# branch.ab +x -0", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const std::string output = "# branch.oid " + oid +
                               "\0# branch.head main\0# branch.upstream origin/main\0"s + c.abLine +
                               '\0';
    const GitStatus status = parsed(output);
    EXPECT_EQ(status.branch, "main") << c.abLine;
    EXPECT_EQ(status.upstream, "origin/main") << c.abLine;
    EXPECT_EQ(status.ahead, c.ahead) << c.abLine;
    EXPECT_EQ(status.behind, c.behind) << c.abLine;
    EXPECT_EQ(status.upstreamGone, c.gone) << c.abLine;
  }
  EXPECT_EQ(parsed("# branch.upstream o/m\0# branch.ab +3 -1\0"s).upstreamText(), "↑3 ↓1");
  EXPECT_EQ(parsed("# branch.upstream o/m\0"s).upstreamText(), "gone");
}

TEST(GitStatusParser, AheadBehindWithoutUpstreamIsNeverGone) {
  const GitStatus status = parsed("# branch.ab +1 -2\0"s);
  EXPECT_EQ(status.ahead, 1);
  EXPECT_EQ(status.behind, 2);
  EXPECT_FALSE(status.upstreamGone);
  EXPECT_EQ(status.upstream, std::nullopt);
}

TEST(GitStatusParser, EachKindOfEntryCountsAsGitMeansIt) {
  struct Case {
    std::string output;
    std::int64_t changed, staged, untracked, dirty;
  };
  const std::string tail = " N... 100644 100644 100644 a b file";
  const std::vector<Case> cases = {
      {"1 .M" + tail + '\0', 1, 0, 0, 1},
      {"1 M." + tail + '\0', 0, 1, 0, 1},
      {"1 MM" + tail + '\0', 1, 1, 0, 1},
      {"1 M" + '\0', 0, 0, 0, 1},
      {"2 R." + tail + "\0? looks untracked\0"s, 0, 1, 0, 1},
      {"2 R." + tail + "\0"s + "1 .M looks ordinary\0"s, 0, 1, 0, 1},
      {"u UU N... 1 2 3 4 a b c file\0"s, 1, 0, 0, 1},
      {"? new.txt\0"s, 0, 0, 1, 1},
      {"! build/\0"s, 0, 0, 0, 0},
      {"\0\0\0? a\0\0\0? b\0\0"s, 0, 0, 2, 2},
  };
  for (const Case& c : cases) {
    const GitStatus status = parsed(c.output);
    EXPECT_EQ(status.changed, c.changed) << c.output;
    EXPECT_EQ(status.staged, c.staged) << c.output;
    EXPECT_EQ(status.untracked, c.untracked) << c.output;
    EXPECT_EQ(status.dirty, c.dirty) << c.output;
  }
}

TEST(GitStatusParser, InvalidUTF8InABranchIsRepaired) {
  EXPECT_EQ(parsed("# branch.head caf\xff\0"s).branch, "caf\xEF\xBF\xBD");
}

TEST(GitStatusParser, RemoteIsStoredAndTheLogLineGivesTheLastCommit) {
  const std::string log = oid + "\0Fix it\0Ann\0"s + "2026-12-17T10:00:00+02:00\n"s;
  const GitStatus status = GitStatusParser::parse("", log, "github.com/acme/shop");
  EXPECT_EQ(status.remote, "github.com/acme/shop");
  ASSERT_TRUE(status.lastCommit);
  EXPECT_EQ(status.lastCommit->shortSHA(), "0123456");
  EXPECT_EQ(iso8601Text(status.lastCommit->date), "2026-12-17T08:00:00Z");
  EXPECT_EQ(GitStatusParser::parse("", "garbage"s, std::nullopt).lastCommit, std::nullopt);
}

TEST(GitStatusParser, CommitLineNeedsFourFieldsAndAStrictDate) {
  struct Case {
    std::string line;
    std::optional<std::string> date;  // as UTC text, nothing when refused
  };
  const std::vector<Case> cases = {
      {oid + "\0s\0a\0"s + "2026-12-17T10:00:00Z"s, "2026-12-17T10:00:00Z"},
      {oid + "\0s\0a\0"s + "2026-12-17T10:00:00-05:30\r\n"s, "2026-12-17T15:30:00Z"},
      {oid + "\0\0\0"s + "2026-12-17T10:00:00Z"s, "2026-12-17T10:00:00Z"},
      {oid + "\0s\0"s + "2026-12-17T10:00:00Z"s, std::nullopt},
      {oid + "\0s\0a\0b\0"s + "2026-12-17T10:00:00Z"s, std::nullopt},
      {"\0s\0a\0"s + "2026-12-17T10:00:00Z"s, std::nullopt},
      {oid + "\0s\0a\0"s + "2026-12-17T10:00:00.5Z"s, std::nullopt},
      {oid + "\0s\0a\0"s + "2026-12-17T10:00:00Z "s, std::nullopt},
      {oid + "\0s\0a\0"s + "2026-12-17T10:00:00+0200"s, std::nullopt},
      {oid + "\0s\0a\0"s + "2026-12-17 10:00:00Z"s, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto commit = GitStatusParser::parseCommit(c.line);
    ASSERT_EQ(commit.has_value(), c.date.has_value()) << c.line;
    if (commit) {
      EXPECT_EQ(iso8601Text(commit->date), *c.date);
      EXPECT_EQ(commit->sha, oid);
    }
  }
}

TEST(GitStatus, JSONRoundTripsAndLeavesAbsentValuesOut) {
  GitStatus status = parsed("# branch.head main\0# branch.upstream origin/main\0"s);
  EXPECT_EQ(json(status), json::parse(R"({"branch":"main","detached":false,"changed":0,"staged":0,
                "untracked":0,"dirty":0,"stale":false,"upstreamGone":true,
                "upstream":"origin/main"})"));
  status.lastCommit = GitCommit{oid, "s", "a", *parseISO8601("2026-12-17T10:00:00Z")};
  status.ahead = 1;
  status.behind = 0;
  status.defaultBranch = "main";
  EXPECT_EQ(json(status).get<GitStatus>(), status);
  json missing = json(status);
  missing.erase("stale");
  EXPECT_THROW(missing.get<GitStatus>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
