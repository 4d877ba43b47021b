// Tests of fetch failure reasons: the classifier's order of phrase lists, letter case, the
// summary of an unknown failure, the properties of each case and the one-key JSON form.
#include "core/git/fetch_error.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

FetchError other(std::string summary) { return {FetchError::Other{std::move(summary)}}; }

TEST(FetchErrorClassifier, FirstMatchingListDecides) {
  const std::vector<std::pair<std::string, FetchError>> cases = {
      {"", other("git fetch failed")},
      {"  \n \n", other("git fetch failed")},
      {"git@github.com: Permission denied (publickey).", {FetchError::Auth{}}},
      {"fatal: Authentication Failed for 'https://x'", {FetchError::Auth{}}},
      {"fatal: could not read Username for 'https://github.com'", {FetchError::Auth{}}},
      {"ERROR: Repository not found.\nfatal: Could not resolve host: x", {FetchError::NotFound{}}},
      {"fatal: 'origin' does not appear to be a git repository", {FetchError::NotFound{}}},
      {"authentication failed\nindex.lock", {FetchError::Auth{}}},
      {"ssh: Could not resolve hostname x: Name or service not known", {FetchError::Offline{}}},
      {"fatal: unable to access: Could not resolve host: github.com", {FetchError::Offline{}}},
      {"Failed to connect to github.com port 443", {FetchError::Offline{}}},
      {"fatal: Unable to create '/r/.git/index.lock': File exists.", {FetchError::Busy{}}},
      {"error: cannot lock ref: Unable to create '/r/.git/refs/x.lock': File exists.",
       {FetchError::Busy{}}},
      {"\n\n   fatal: something new  \nmore", other("fatal: something new")},
      {"fatal: https://ann:pw@host.example/x and https://tok@other.example/y broke",
       other("fatal: https://host.example/x and https://other.example/y broke")},
  };
  for (const auto& [output, expected] : cases) {
    EXPECT_EQ(FetchErrorClassifier::classify(output), expected) << output;
  }
}

TEST(FetchError, MessagesAndPropertiesOfEachCase) {
  struct Case {
    FetchError error;
    std::string message;
    bool needsUserAction;
    bool isReportable;
  };
  const std::vector<Case> cases = {
      {{FetchError::Auth{}},
       "Fetch needs credentials — run `git fetch` in Terminal once",
       true,
       true},
      {{FetchError::Offline{}}, "Couldn't reach the remote (offline?)", false, true},
      {{FetchError::NotFound{}}, "Remote repository not found, or no access", true, true},
      {{FetchError::Busy{}}, "Repository is busy (another git process)", false, false},
      {{FetchError::Timeout{}}, "Fetch timed out after 30 s", false, true},
      {other("odd"), "odd", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.needsUserAction(), c.needsUserAction) << c.message;
    EXPECT_EQ(c.error.isReportable(), c.isReportable) << c.message;
    EXPECT_EQ(json(c.error).get<FetchError>(), c.error) << c.message;
  }
  EXPECT_FALSE(containsAny({}, "anything"));
}

TEST(FetchError, JSONIsOneKeyPerCase) {
  EXPECT_EQ(json(FetchError{FetchError::Busy{}}).dump(), R"({"busy":{}})");
  EXPECT_EQ(json(other("x")).dump(), R"({"other":{"_0":"x"}})");
  const std::vector<std::string> refused = {R"({"busy":{},"auth":{}})", R"({})",
                                            R"({"unknown":{}})"};
  for (const std::string& text : refused) {
    try {
      json::parse(text).get<FetchError>();
      ADD_FAILURE() << text;
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
  }
  EXPECT_THROW(json::parse(R"({"other":{}})").get<FetchError>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
