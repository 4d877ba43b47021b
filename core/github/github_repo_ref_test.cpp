#include "core/github/github_repo_ref.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

TEST(GitHubRepoRefTest, RefsRoundTripInTheirOneKeyForm) {
  const GitHubRepoRef pinned{"octo", "Tool",
                             GitHubRepoRef::Ref{GitHubRepoRef::Ref::Kind::tag, "release-2"}};
  EXPECT_EQ(json(pinned).dump(),
            R"({"name":"Tool","owner":"octo","ref":{"tag":{"_0":"release-2"}}})");
  EXPECT_EQ(json(pinned).get<GitHubRepoRef>(), pinned);

  const GitHubRepoRef branch{"octo", "Tool",
                             GitHubRepoRef::Ref{GitHubRepoRef::Ref::Kind::branchOrCommit, "main"}};
  EXPECT_EQ(json(branch).get<GitHubRepoRef>(), branch);

  const GitHubRepoRef unpinned{"octo", "Tool", std::nullopt};
  EXPECT_EQ(json(unpinned).dump(), R"({"name":"Tool","owner":"octo"})");
  EXPECT_EQ(json(unpinned).get<GitHubRepoRef>(), unpinned);
}

TEST(GitHubRepoRefTest, ARefNeedsExactlyOneCaseKey) {
  const json none = json::parse(R"({"owner":"o","name":"n","ref":{"other":1}})");
  const json both = json::parse(
      R"({"owner":"o","name":"n","ref":{"tag":{"_0":"a"},"branchOrCommit":{"_0":"b"}}})");
  for (const json& value : {none, both}) {
    try {
      (void)value.get<GitHubRepoRef>();
      ADD_FAILURE() << value.dump();
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
  }
  const json extra =
      json::parse(R"({"owner":"o","name":"n","extra":true,"ref":{"tag":{"_0":"v1"},"note":"x"}})");
  EXPECT_EQ(extra.get<GitHubRepoRef>().ref->text, "v1");
}

}  // namespace
}  // namespace pierwick
