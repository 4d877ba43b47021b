#include "core/process/shell_resolver.h"

#include <algorithm>
#include <array>

#include "core/base/text_trim.h"
#include "core/platform/user_account.h"
#include "core/process/spawn_helper.h"

namespace pierwick {

namespace ShellResolver {
namespace {

bool isSupportedName(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  return name == "zsh" || name == "bash" || name == "fish";
}

bool checkExecutable(const ExecutableCheck& isExecutable, const std::string& path) {
  return isExecutable ? isExecutable(path) : isExecutableFile(path);
}

void removeAll(std::string& text, std::string_view piece) {
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
    text.erase(at, piece.size());
  }
}

}  // namespace

std::string fallbackShell(const ExecutableCheck& isExecutable) {
  if (const std::optional<UserAccount> account = currentUserAccount()) {
    const std::string& shellPath = account->loginShell;
    if (isSupportedName(shellPath) && checkExecutable(isExecutable, shellPath)) {
      return shellPath;
    }
  }
  return "/bin/bash";
}

std::pair<std::string, std::optional<std::string>> shell(
    const std::optional<std::string>& shellVariable, const ExecutableCheck& isExecutable) {
  if (!shellVariable || shellVariable->empty()) {
    const std::string fallback = fallbackShell(isExecutable);
    return {fallback, "$SHELL is not set; using " + fallback};
  }
  if (!isSupportedName(*shellVariable)) {
    const std::string fallback = fallbackShell(isExecutable);
    return {fallback,
            "$SHELL " + *shellVariable + " is not supported (zsh, bash, fish); using " + fallback};
  }
  if (!checkExecutable(isExecutable, *shellVariable)) {
    const std::string fallback = fallbackShell(isExecutable);
    return {fallback, "$SHELL " + *shellVariable + " was not found; using " + fallback};
  }
  return {*shellVariable, std::nullopt};
}

bool isSimpleCommand(std::string_view commandLine) {
  const std::string_view text = trimSpaces(commandLine);
  std::string scanned(text);
  removeAll(scanned, ">&");
  removeAll(scanned, "<&");
  if (scanned.find_first_of(";&|\n`") != std::string::npos ||
      scanned.find("$(") != std::string::npos) {
    return false;
  }
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    return false;
  }
  const std::string_view first = text.substr(start, text.find(' ', start) - start);
  static constexpr std::array<std::string_view, 26> shellWords = {
      "cd",     "export",   "source", ".",    "set", "unset", "eval",  "exec",  "alias",
      "ulimit", "umask",    "trap",   "wait", "if",  "for",   "while", "until", "case",
      "select", "function", "time",   "!",    "{",   "(",     "[[",    "(("};
  if (std::ranges::find(shellWords, first) != shellWords.end() || first.starts_with("(")) {
    return false;
  }
  return first.find('=') == std::string_view::npos;
}

std::pair<std::vector<std::string>, std::optional<std::string>> argv(
    const std::string& commandLine, ShellMode mode, const std::optional<std::string>& shellVariable,
    const ExecutableCheck& isExecutable) {
  const std::string command = isSimpleCommand(commandLine) ? "exec " + commandLine : commandLine;
  if (mode == ShellMode::direct) {
    return {{"/bin/sh", "-c", command}, std::nullopt};
  }
  auto [path, notice] = shell(shellVariable, isExecutable);
  if (mode == ShellMode::login) {
    return {{path, "-l", "-c", command}, notice};
  }
  return {{path, "-l", "-i", "-c", command}, notice};
}

}  // namespace ShellResolver
}  // namespace pierwick
