// SpawnHelper: where pierwick-spawn is, and the argument vector that starts a program through
// it. An absent helper is not an error by itself: unsandboxed programs then start directly, and
// only sandboxed starts fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/process/sandbox_spec.h"

namespace pierwick {

namespace SpawnHelper {

// The absolute path of an executable pierwick-spawn: PIERWICK_SPAWN_HELPER when it names one,
// else the one beside this program's executable, else the first in the folder of the image
// holding this code or one of its four nearest ancestors. Looked up once per process.
const std::optional<std::string>& location();

// The descriptor on which the helper reads the program's environment: the helper itself starts
// with an empty one, so that nothing the program's configuration sets acts on it.
inline constexpr int environmentDescriptor = 3;

// The vector to spawn for `program`: unchanged without a sandbox when there is no helper or
// `noTTY` is set; [helper, "--environment-fd", "3", program...] without a sandbox; [helper,
// "--environment-fd", "3", "--sandbox", profile, ("--no-tty",) "--", program...] with one.
// Nothing when a sandbox is asked for and there is no helper.
std::optional<std::vector<std::string>> argv(const std::vector<std::string>& program,
                                             const std::optional<SandboxSpec>& sandbox, bool noTTY,
                                             const std::optional<std::string>& helperPath);

// The program that a helper command line will execute: the first argument after the helper's
// options, or the empty text when none follows them.
std::string programAfterOptions(const std::vector<std::string>& helperArgv);

}  // namespace SpawnHelper

// Whether `path` names a regular file that this user may execute.
bool isExecutableFile(const std::string& path);

}  // namespace pierwick
