// Tests of turning configured command lines into argument vectors through the login shell.
#include <gtest/gtest.h>

#include "core/process/shell_resolver.h"

namespace pierwick {
namespace {

using Vector = std::vector<std::string>;

const ShellResolver::ExecutableCheck onlyBinShells = [](const std::string& path) {
  return path == "/bin/zsh" || path == "/bin/bash" || path == "/usr/bin/fish";
};

TEST(ShellResolver, PrefixesOnlySimpleCommandsWithExec) {
  const std::pair<std::string_view, bool> cases[] = {
      {"npm run dev", true},
      {"npm run dev 2>&1", true},
      {"npm run dev & wait", false},
      {"a && b", false},
      {"a | b", false},
      {"a; b", false},
      {"npm start\n", false},
      {"echo $(date)", false},
      {"echo `date`", false},
      {"echo $HOME", true},
      {"PORT=3000 node server.js", false},
      {"node server.js --port=3000", true},
      {"cd web", false},
      {"exec node x", false},
      {"[ -f x ]", true},
      {"[[ -f x ]]", false},
      {"(cd web)", false},
      {"", false},
      {" \t ", false},
      {"\u00A0npm start\u3000", true},
  };
  for (const auto& [commandLine, simple] : cases) {
    SCOPED_TRACE(commandLine);
    EXPECT_EQ(ShellResolver::isSimpleCommand(commandLine), simple);
  }
}

TEST(ShellResolver, BuildsTheVectorOfEachMode) {
  EXPECT_EQ(ShellResolver::argv("npm run dev", ShellMode::login, "/bin/zsh", onlyBinShells),
            std::make_pair(Vector{"/bin/zsh", "-l", "-c", "exec npm run dev"},
                           std::optional<std::string>()));
  EXPECT_EQ(
      ShellResolver::argv("  npm start", ShellMode::interactiveLogin, "/bin/bash", onlyBinShells),
      std::make_pair(Vector{"/bin/bash", "-l", "-i", "-c", "exec   npm start"},
                     std::optional<std::string>()));
  for (const std::optional<std::string>& shellVariable :
       {std::optional<std::string>(), std::optional<std::string>("/nowhere/tcsh")}) {
    EXPECT_EQ(ShellResolver::argv("a && b", ShellMode::direct, shellVariable, onlyBinShells),
              std::make_pair(Vector{"/bin/sh", "-c", "a && b"}, std::optional<std::string>()));
  }
}

TEST(ShellResolver, FallsBackToTheAccountsShellAndSaysSo) {
  const std::string fallback = ShellResolver::fallbackShell(onlyBinShells);
  EXPECT_TRUE(fallback == "/bin/bash" || fallback == "/bin/zsh" || fallback == "/usr/bin/fish");
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "$SHELL is not set; using " + fallback},
      {"", "$SHELL is not set; using " + fallback},
      {"/bin/sh", "$SHELL /bin/sh is not supported (zsh, bash, fish); using " + fallback},
      {"/usr/local/bin/Bash",
       "$SHELL /usr/local/bin/Bash is not supported (zsh, bash, fish); using " + fallback},
      {"/usr/local/bin/fish", "$SHELL /usr/local/bin/fish was not found; using " + fallback},
  };
  for (const auto& [shellVariable, notice] : cases) {
    EXPECT_EQ(ShellResolver::shell(shellVariable, onlyBinShells),
              std::make_pair(fallback, std::optional(notice)));
  }
  EXPECT_EQ(ShellResolver::argv("x", ShellMode::login, std::nullopt, onlyBinShells).second,
            "$SHELL is not set; using " + fallback);
  // Nothing accepted anywhere: bash, untested.
  EXPECT_EQ(ShellResolver::fallbackShell([](const std::string&) { return false; }), "/bin/bash");
}

TEST(ShellMode, HasItsConfigurationNames) {
  EXPECT_EQ(json(ShellMode::interactiveLogin), "interactive-login");
  EXPECT_EQ(json("login").get<ShellMode>(), ShellMode::login);
  EXPECT_THROW(json("Direct").get<ShellMode>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
