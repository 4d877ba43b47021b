// The sandbox self-check through the real spawn helper: what it answers on this machine,
// without a helper, and with profiles that hold too little or too much.
#include "core/sandbox/sandbox_support.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/platform/user_account.h"
#include "core/sandbox/sandbox_profile.h"
#include "core/testing/run_blocking.h"
#include "core/testing/sandbox_test_dir.h"
#include "spawn-helper/sandbox/sandboxed_app_fixture.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using Result = SandboxSupport::CheckResult;

TEST(SandboxSelfCheck, AnswersEnforcedOnThisMachine) {
  test::SandboxTestDir scratch;
  // A state folder that is not there yet is made private.
  const std::string state = scratch.path() + "/data/Pierwick";
  const SandboxSupport::Check check =
      SandboxSupport::selfCheck(state, PIERWICK_SPAWN_PROGRAM, SandboxProfile::render);
  EXPECT_EQ(check.result, Result::enforced) << check.reason;
  EXPECT_TRUE(fs::exists(state + "/sandbox-selfcheck/selfcheck.sb"));
  EXPECT_EQ(fs::status(state).permissions(), fs::perms::owner_all);
}

TEST(SandboxSelfCheckAsAnOrdinaryUser, AnswersEnforced) {
  std::string output;
  const std::optional<bool> passed =
      test::passesAsOrdinaryUser("SandboxSelfCheck.AnswersEnforcedOnThisMachine", output);
  if (!passed) {
    GTEST_SKIP() << "runs the check again as an ordinary user when started as root";
  }
  EXPECT_TRUE(*passed) << output;
}

TEST(SandboxSelfCheck, AnswersNoHelperWithoutWritingAnything) {
  test::SandboxTestDir state;
  EXPECT_EQ(SandboxSupport::selfCheck(state.path(), std::nullopt, SandboxProfile::render).result,
            Result::noHelper);
  EXPECT_FALSE(fs::exists(state.path() + "/sandbox-selfcheck"));
  EXPECT_FALSE(SandboxSupport::isAvailable(state.path(), std::nullopt));
}

TEST(SandboxSelfCheck, TellsWhatIsWrongWithAProfile) {
  test::SandboxTestDir state;
  struct Case {
    std::string profile;
    Result expected;
  };
  const std::vector<Case> cases = {
      {"(version 1)\n(allow default)\n", Result::notEnforced},  // allows everything
      {"(version 1)\n(allow default)\n(deny nonsense)\n", Result::launchFailed},
      {"(version 1)\n(allow default)\n(deny file-read*\n    (subpath \"/\"))\n",
       Result::brokeAllowed},  // even cat itself is refused
  };
  for (const Case& entry : cases) {
    const auto render = [&](const SandboxPolicy&) { return entry.profile; };
    EXPECT_EQ(SandboxSupport::selfCheck(state.path(), PIERWICK_SPAWN_PROGRAM, render).result,
              entry.expected)
        << entry.profile;
  }
  // Landlock alone refuses reading and writing a closed file, not connecting to a socket beside
  // it: a profile that closes a file without hiding its folder is caught, and the answer names
  // the kernel's ABI.
  const auto fileOnly = [](const SandboxPolicy& policy) {
    return "(version 1)\n(allow default)\n(deny file-read* file-write*\n    (literal \"" +
           policy.stateDirectory + "/sandbox-selfcheck/canary\"))\n";
  };
  const SandboxSupport::Check changed =
      SandboxSupport::selfCheck(state.path(), PIERWICK_SPAWN_PROGRAM, fileOnly);
  EXPECT_EQ(changed.result, Result::notEnforced);
  EXPECT_TRUE(
      changed.reason.starts_with("a closed file could be changed (this kernel's Landlock "
                                 "ABI is "))
      << changed.reason;
  const auto missingFile = [](const SandboxPolicy& policy) {
    return "(version 1)\n(allow default)\n(deny file-read*\n    (subpath \"" +
           policy.stateDirectory + "/nothing-here\"))\n";
  };
  EXPECT_EQ(SandboxSupport::selfCheck(state.path(), "/nonexistent/helper", missingFile).result,
            Result::launchFailed);
}

TEST(SandboxSelfCheck, RemembersTheAnswerPerStateFolder) {
  test::SandboxTestDir state;
  EXPECT_TRUE(test::runBlocking([](std::string folder) -> asio::awaitable<bool> {
    BlockingPool pool(1);
    std::optional<std::string> helper = PIERWICK_SPAWN_PROGRAM;
    const bool available =
        co_await SandboxSupport::availability(std::move(folder), std::move(helper), pool);
    co_return available;
  }(state.path())));
  fs::remove_all(state.path() + "/sandbox-selfcheck");
  // Another spelling of the same folder, and a helper that no longer exists: the answer is the
  // remembered one, and no check ran.
  EXPECT_TRUE(SandboxSupport::isAvailable(state.path() + "/./", "/nonexistent/helper"));
  EXPECT_FALSE(fs::exists(state.path() + "/sandbox-selfcheck"));
}

// Restores an environment variable when it goes.
class SavedVariable {
public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) {
      value_ = value;
    }
  }
  ~SavedVariable() {
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(SandboxSelfCheck, ChecksTheDefaultStateFolderWithTheHelperBesideTheProgram) {
  const SavedVariable savedState("PIERWICK_STATE_DIR");
  const SavedVariable savedData("XDG_DATA_HOME");
  unsetenv("PIERWICK_STATE_DIR");
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(SandboxSupport::defaultStateDirectory(), "/data/Pierwick");
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(SandboxSupport::defaultStateDirectory(),
            accountHomeFolder() + "/.local/share/Pierwick");

  test::SandboxTestDir state;
  setenv("PIERWICK_STATE_DIR", state.path().c_str(), 1);
  EXPECT_EQ(SandboxSupport::defaultStateDirectory(), state.path());
  EXPECT_TRUE(SandboxSupport::isAvailable());
  EXPECT_TRUE(fs::exists(state.path() + "/sandbox-selfcheck/selfcheck.sb"));
}

}  // namespace
}  // namespace pierwick
