#include "proxy/domain_install_state.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"
#include "domains-helper/resolver_text.h"
#include "proxy/resolver_ownership.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using StepState = DomainInstallState::StepState;

constexpr std::string_view id = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view otherID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

std::string slurp(const fs::path& path) {
  std::ifstream input(path);
  return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

TEST(DomainInstallStore, WritesSortedPrettyJSONWithoutEmptyHashesAndReadsItBack) {
  test::TempDir dir;
  const DomainInstallStore store(dir.path() / "state" / "domains-install.json");
  EXPECT_EQ(store.read(), std::nullopt);
  const DomainInstallState state{std::string(id), {StepState::installed, "abc"}, {}};
  store.write(state);
  EXPECT_EQ(slurp(dir.path() / "state" / "domains-install.json"),
            "{\n  \"ca\" : {\n    \"sha256\" : \"abc\",\n    \"state\" : \"installed\"\n  },\n"
            "  \"installID\" : \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
            "  \"resolver\" : {\n    \"state\" : \"absent\"\n  }\n}");
  EXPECT_EQ(
      fs::status(dir.path() / "state" / "domains-install.json").permissions() & fs::perms::all,
      fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(store.read(), state);
  store.remove();
  EXPECT_FALSE(fs::exists(dir.path() / "state" / "domains-install.json"));
  EXPECT_NO_THROW(store.remove());
}

TEST(DomainInstallStore, ReadsAnUnreadableFileAsNoneAndLeavesItAlone) {
  const std::string good = R"("installID":"x","resolver":{"state":"absent"})";
  const std::vector<std::string> unreadable = {
      "{" + good + ",\"ca\":{}}",
      "{" + good + ",\"ca\":{\"state\":\"gone\"}}",
      "{" + good + ",\"ca\":{\"state\":3}}",
      "{" + good + ",\"ca\":\"installed\"}",
      R"({"ca":{"state":"absent"},"resolver":{"state":"absent"}})",
      "[]",
      "{",
  };
  test::TempDir dir;
  const DomainInstallStore store(dir.path() / "domains-install.json");
  for (const std::string& text : unreadable) {
    SCOPED_TRACE(text);
    std::ofstream(dir.path() / "domains-install.json") << text;
    EXPECT_EQ(store.read(), std::nullopt);
    EXPECT_EQ(slurp(dir.path() / "domains-install.json"), text);
  }
  std::ofstream(dir.path() / "domains-install.json")
      << "{" + good + ",\"ca\":{\"state\":\"removing\"},\"extra\":1}";
  EXPECT_EQ(store.read(), (DomainInstallState{"x", {StepState::removing, std::nullopt}, {}}));
}

TEST(DomainInstallState, InstalledAndInterruptedFollowTheTwoSteps) {
  struct Case {
    StepState ca;
    StepState resolver;
    bool installed;
    bool interrupted;
  };
  const Case cases[] = {
      {StepState::absent, StepState::absent, false, false},
      {StepState::installed, StepState::installed, true, false},
      {StepState::installed, StepState::absent, false, true},
      {StepState::installing, StepState::installing, false, true},
      {StepState::removing, StepState::removing, false, true},
  };
  for (const Case& c : cases) {
    const DomainInstallState state{std::string(id), {c.ca, {}}, {c.resolver, {}}};
    EXPECT_EQ(state.isInstalled(), c.installed);
    EXPECT_EQ(state.isInterrupted(), c.interrupted);
  }
  const DomainInstallState fresh = DomainInstallState::fresh();
  EXPECT_EQ(fresh.installID.size(), 36u);
  EXPECT_EQ(fresh.installID.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_NE(fresh.installID, DomainInstallState::fresh().installID);
}

TEST(ResolverOwnership, RecognisesOnlyAnotherInstallsExactText) {
  const std::string own = resolverText(id, 15353);
  const std::string other = resolverText(otherID, 15353);
  EXPECT_EQ(own.size(), 115u);
  EXPECT_TRUE(isOtherInstallResolver(other, id));
  EXPECT_TRUE(isOtherInstallResolver(resolverText(otherID, 2000), id));
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"this install's own text", own},
      {"no final line feed", other.substr(0, other.size() - 1)},
      {"an extra blank line", other + "\n"},
      {"no UUID in the header", std::string(resolverHeaderPrefix) +
                                    "someone\n[Resolve]\nDNS=127.0.0.1:15353\nDomains=~test\n"},
      {"a port that is no number", std::string(resolverHeaderPrefix) + std::string(otherID) +
                                       "\n[Resolve]\nDNS=127.0.0.1:dns\nDomains=~test\n"},
      {"a port with a leading zero", std::string(resolverHeaderPrefix) + std::string(otherID) +
                                         "\n[Resolve]\nDNS=127.0.0.1:015353\nDomains=~test\n"},
      {"another server", std::string(resolverHeaderPrefix) + std::string(otherID) +
                             "\n[Resolve]\nDNS=10.0.0.1:15353\nDomains=~test\n"},
      {"empty", ""},
  };
  for (const auto& [what, text] : refused) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(isOtherInstallResolver(text, id));
  }
}

}  // namespace
}  // namespace pierwick
