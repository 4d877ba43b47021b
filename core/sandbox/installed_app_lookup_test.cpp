// Tests of the installed apps' folders as git readers see them: a folder of an app registered
// without a sandbox is never given to git, and other folders are read as usual.
#include "core/sandbox/installed_app_lookup.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/base/manual_clock.h"
#include "core/testing/file_contents.h"
#include "core/testing/run_blocking.h"
#include "core/testing/sandbox_test_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

TEST(InstalledAppLookup, AnAppWithoutSandboxIsNeverGivenToGit) {
  test::SandboxTestDir temp;
  const fs::path app = fs::path(temp.path()) / "app";
  const fs::path other = fs::path(temp.path()) / "other";
  fs::create_directories(app / ".git");
  fs::create_directories(other / ".git");
  const fs::path starts = fs::path(temp.path()) / "starts";
  const fs::path fakeGit = fs::path(temp.path()) / "fake-git";
  test::writeFile(fakeGit, "#!/bin/sh\necho \"$*\" >> " + starts.string() + "\nexit 0\n");
  fs::permissions(fakeGit, fs::perms::owner_all);

  GitHubAppFolders folders;
  folders.set(app.string(), {std::nullopt, {}});
  ManualClock clock;
  const GitStatusReader reader(
      clock, Duration::seconds(3600), {}, fakeGit.string(), [] { return true; },
      installedAppLookup(folders));
  EXPECT_EQ(test::runBlocking(reader.read((app / "sub").string())),
            GitReadResult{GitReadResult::GitUnavailable{}});
  EXPECT_FALSE(fs::exists(starts));
  const GitReadResult outside = test::runBlocking(reader.read(other.string()));
  EXPECT_TRUE(std::holds_alternative<GitStatus>(outside.value));
  EXPECT_TRUE(fs::exists(starts));
}

}  // namespace
}  // namespace pierwick
