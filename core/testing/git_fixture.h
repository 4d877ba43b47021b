// Repositories for tests, made with the real git away from the machine's and the user's
// configuration: HOME is a folder of the test's, no system configuration, a fixed author.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/process/process_launcher.h"

namespace pierwick::test {

Environment gitFixtureEnvironment(const std::filesystem::path& home);

// Runs /usr/bin/git with `arguments` in `folder` under that environment and gives the first line
// of its output. A failure fails the test.
std::string git(const std::filesystem::path& folder, std::vector<std::string> arguments,
                const std::filesystem::path& home);

}  // namespace pierwick::test
