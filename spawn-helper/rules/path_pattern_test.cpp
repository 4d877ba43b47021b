// The accepted pattern forms: what they match, what is refused, and paths far longer than a
// backtracking matcher survives.
#include "spawn-helper/rules/path_pattern.h"

#include <gtest/gtest.h>

#include <tuple>

namespace pierwick::sandbox {
namespace {

constexpr std::string_view terminals = "^/dev/pts/[0-9]+$";
constexpr std::string_view sockets = "^/run/user/1000/pierwick\\.v2\\+x/1a2b3c4d-[^/]+(/.*)?$";

PathPattern compiled(std::string_view pattern) {
  auto result = PathPattern::compile(pattern);
  EXPECT_TRUE(result.has_value()) << pattern << ": " << result.error();
  return result.value_or(*PathPattern::compile("^$"));
}

TEST(PathPattern, MatchesTheFormsThePolicyWrites) {
  const std::string base = "/run/user/1000/pierwick.v2+x/";
  const std::tuple<std::string_view, std::string, bool> cases[] = {
      {terminals, "/dev/pts/3", true},
      {terminals, "/dev/pts/12", true},
      {terminals, "/dev/pts/", false},
      {terminals, "/dev/pts", false},
      {terminals, "/dev/pts/3a", false},
      {terminals, "/dev/pts/3/x", false},
      {terminals, "/x/dev/pts/3", false},  // anchored at the start
      {sockets, base + "1a2b3c4d-sockets", true},
      {sockets, base + "1a2b3c4d-sockets/db.sock", true},
      {sockets, base + "1a2b3c4d-s/", true},
      {sockets, base + "1a2b3c4d-s/a\nb", true},  // ".*" takes a line feed too
      {sockets, base + "1a2b3c4d-s\xc3\xa9", true},
      {sockets, base + "1a2b3c4d-", false},
      {sockets, base + "1a2b3c4d-/x", false},
      {sockets, base + "1a2b3c4dsockets", false},
      {sockets, base + "99999999-sockets/db.sock", false},
      {sockets, "/run/user/1000/pierwickXv2+x/1a2b3c4d-s", false},  // the escaped "." is literal
      {sockets, "/run/user/1000/pierwick.v2x/1a2b3c4d-s", false},   // and so is the "+"
      // A class run followed by a literal it also holds: the run must give the last digit back.
      {"^/a[0-9]+0$", "/a100", true},
      {"^/a[0-9]+0$", "/a101", false},
      {"^/[a-c]+[^a]+$", "/abcx", true},
  };
  for (const auto& [pattern, path, expected] : cases) {
    EXPECT_EQ(compiled(pattern).matches(path), expected) << pattern << " on " << path;
  }
}

TEST(PathPattern, RefusesEveryOtherForm) {
  for (const std::string_view pattern :
       {"",          "/dev/pts/[0-9]+$", "^/dev/pts/[0-9]+", "^/a(b|c)$",
        "^/a.*$",    "^/a[0-9]$",        "^/a[0-9]*$",       "^/a?$",
        "^/a{2}$",   "^/a[]+$",          "^/a[^]+$",         "^/a[9-0]+$",
        "^/a[a-]+$", "^/a[\\d]+$",       "^/a[é]+$",         "^/a\\d$",
        "^/a\\",     "^/a[0-9+$",        "^/a(/.*)?/b$",     "^/a$$",
        "^/a(/.*)$", "^/a|/b$"}) {
    EXPECT_FALSE(PathPattern::compile(pattern).has_value()) << pattern;
  }
}

TEST(PathPattern, EscapedTextMatchesItselfAndNothingElse) {
  const std::string text = "/x/.^$*+?()[]{}|\\ plain ünïcode-\"";
  const PathPattern pattern = compiled("^" + regexEscaped(text) + "$");
  EXPECT_TRUE(pattern.matches(text));
  EXPECT_FALSE(pattern.matches(text + "x"));
  EXPECT_FALSE(pattern.matches(text.substr(0, text.size() - 1)));
  EXPECT_EQ(pattern.literalPrefix(), text);
  EXPECT_EQ(regexEscaped("a.b-c"), "a\\.b-c");
}

TEST(PathPattern, NamesTheTextEveryMatchStartsWith) {
  EXPECT_EQ(compiled(sockets).literalPrefix(), "/run/user/1000/pierwick.v2+x/1a2b3c4d-");
  EXPECT_EQ(compiled(terminals).literalPrefix(), "/dev/pts/");
}

TEST(PathPattern, ReadsPathsOfHundredsOfKilobytes) {
  const std::string folder = "/run/user/1000/pierwick.v2+x/1a2b3c4d-" + std::string(400000, 's');
  const PathPattern pattern = compiled(sockets);
  EXPECT_TRUE(pattern.matches(folder));
  EXPECT_TRUE(pattern.matches(folder + "/" + std::string(400000, 'f')));
  EXPECT_TRUE(pattern.matches(folder + "//" + std::string(400000, '\n')));
  EXPECT_FALSE(compiled(terminals).matches("/dev/pts/" + std::string(400000, '7') + "x"));
  EXPECT_TRUE(compiled(terminals).matches("/dev/pts/" + std::string(400000, '7')));
}

}  // namespace
}  // namespace pierwick::sandbox
