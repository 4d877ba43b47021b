// The installed GitHub apps' folder table as git readers and fetchers consult it: every git run
// in such a folder happens under the app's sandbox, and none at all without one.
#pragma once

#include "core/git/git_status_reader.h"
#include "core/sandbox/github_app_folders.h"

namespace pierwick {

// A lookup into `folders`, which must outlive it (the app passes GitHubAppFolders::shared()).
InstalledAppLookup installedAppLookup(const GitHubAppFolders& folders);

}  // namespace pierwick
