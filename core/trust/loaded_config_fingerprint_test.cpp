// Which edits of a loaded configuration move its revision hash and which move the fingerprint the
// user approved: the two keys must change for different reasons.
#include <gtest/gtest.h>

#include "core/config/shop_config_fixture.h"
#include "core/trust/executable_surface.h"

namespace pierwick::test {
namespace {

TrustFingerprint fingerprintOf(const LoadedConfig& loaded) {
  return ExecutableSurface::of(loaded).fingerprint();
}

TEST(LoadedConfigFingerprint, HashAndFingerprintMoveOnlyWithWhatTheyDescribe) {
  struct Case {
    const char* what;
    std::string text;
    bool changesHash;
    bool changesFingerprint;
  };
  const std::string base(shopConfig);
  const Case cases[] = {
      {"a comment", "# the shop\n" + base, false, false},
      {"re-indented",
       replaced(replaced(base, "  NODE_ENV", "    NODE_ENV"), "  API_URL", "    API_URL"), false,
       false},
      {"env reordered",
       replaced(replaced(base, "  NODE_ENV: development\n", ""),
                "services:", "  NODE_ENV: development\nservices:"),
       false, false},
      {"services reordered",
       replaced(replaced(base,
                         "  api:\n    command: node api.js\n    ports: [4000]\n    stop:\n      "
                         "command: ./stop.sh\n",
                         ""),
                "services:\n",
                "services:\n  api:\n    command: node api.js\n    ports: [4000]\n    stop:\n      "
                "command: ./stop.sh\n"),
       true, false},
      {"a port", replaced(base, "ports: 3000", "ports: 3001"), true, false},
      {"a command", replaced(base, "npm run dev", "npm start"), true, true},
      {"an env value", replaced(base, "development", "production"), true, true},
      {"a shell health check", replaced(base, "curl -f localhost:3000", "true"), true, true},
      {"a stop command", replaced(base, "./stop.sh", "./halt.sh"), true, true},
  };
  const LoadedConfig original = loaded(base);
  ASSERT_EQ(original.revisionHash.size(), 64u);
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    const LoadedConfig edited = loaded(testCase.text);
    EXPECT_EQ(edited.revisionHash != original.revisionHash, testCase.changesHash);
    EXPECT_EQ(fingerprintOf(edited) != fingerprintOf(original), testCase.changesFingerprint);
  }
}

TEST(LoadedConfigFingerprint, AnotherDefaultShellChangesWhatRunsWhenTheFileNamesNone) {
  const auto direct = ConfigLoader::loadTexts(shopConfig, "/p/pierwick.yaml", std::nullopt,
                                              std::nullopt, ShellMode::direct);
  ASSERT_TRUE(direct);
  EXPECT_NE(direct->revisionHash, loaded(shopConfig).revisionHash);
  EXPECT_NE(fingerprintOf(*direct), fingerprintOf(loaded(shopConfig)));
}

}  // namespace
}  // namespace pierwick::test
