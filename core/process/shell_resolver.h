// ShellResolver: which program runs a configured command line, and with which arguments. The
// user's login shell comes from $SHELL when it names an executable zsh, bash or fish; otherwise
// from the password database when that names one, else /bin/bash, with a one-line notice for
// the service's log. Simple command lines get "exec " so that the command replaces the shell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/service_rules.h"

namespace pierwick {

namespace ShellResolver {

using ExecutableCheck = std::function<bool(const std::string&)>;

// The shell path and the notice of its choice (none when $SHELL is used as it is). `shell` is
// the value of SHELL, absent when unset.
std::pair<std::string, std::optional<std::string>> shell(
    const std::optional<std::string>& shellVariable, const ExecutableCheck& isExecutable = {});
// The shell used when $SHELL cannot be: the password database's shell when it is a supported
// executable one, else /bin/bash.
std::string fallbackShell(const ExecutableCheck& isExecutable = {});
// The argument vector for `commandLine`, and the notice of the shell choice (never in direct
// mode).
std::pair<std::vector<std::string>, std::optional<std::string>> argv(
    const std::string& commandLine, ShellMode mode, const std::optional<std::string>& shellVariable,
    const ExecutableCheck& isExecutable = {});
// Whether "exec " may go in front of `commandLine`.
bool isSimpleCommand(std::string_view commandLine);

}  // namespace ShellResolver
}  // namespace pierwick
