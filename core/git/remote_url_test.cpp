// Tests of remote normalisation and web links: the forms of one repository meeting in one text,
// the suffix and slash rules, what does not split into a host and a path, and the link forms of
// each kind of host.
#include "core/git/remote_url.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

TEST(RemoteURL, NormalisesEveryFormOfAnAddress) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://github.com/acme/shop.git", "github.com/acme/shop"},
      {"https://ann:ghp_token@github.com/acme/shop.git", "github.com/acme/shop"},
      {"ssh://git@github.com:22/acme/shop.git", "github.com/acme/shop"},
      {"git@github.com:acme/shop.git", "github.com/acme/shop"},
      {"  https://github.com/acme/shop\n", "github.com/acme/shop"},
      {"https://github.com/acme/shop.git/", "github.com/acme/shop"},
      {"https://github.com/acme/shop/.git", "github.com/acme/shop/"},
      {"https://github.com/acme/shop.GIT", "github.com/acme/shop.GIT"},
      {"https://GitHub.com/Acme/Shop", "GitHub.com/Acme/Shop"},
      {"/srv/git/shop.git", "/srv/git/shop"},
      {"../shop.git", "../shop"},
      {"a/b:c", "a/b:c"},
      {"myserver:shop.git", "myserver/shop"},
      {"https://gitlab.example:8443", "gitlab.example"},
  };
  for (const auto& [address, normalised] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(RemoteURL::parse(address), normalised);
  }
}

TEST(RemotePath, SplitsOnlyAHostWithADotAndTwoOrMoreSegments) {
  const std::pair<std::string_view, std::optional<RemotePath>> cases[] = {
      {"GITHUB.com/Acme/Shop", RemotePath{"github.com", "Acme/Shop"}},
      {"gitlab.com/group/sub/app", RemotePath{"gitlab.com", "group/sub/app"}},
      {"/srv/git/shop", std::nullopt},
      {"myserver/acme/shop", std::nullopt},
      {"github.com/acme", std::nullopt},
      {"github.com/acme//shop", std::nullopt},
      {"github.com/acme/shop/", std::nullopt},
      {"github..com/acme/shop", std::nullopt},
  };
  for (const auto& [remote, split] : cases) {
    SCOPED_TRACE(remote);
    EXPECT_EQ(RemotePath::parse(remote), split);
  }
}

TEST(RemoteURL, MakesAWebAddressOnlyForAHostWithADot) {
  EXPECT_EQ(RemoteURL::webURL("github.com/acme/shop"), "https://github.com/acme/shop");
  EXPECT_EQ(RemoteURL::webURL("/srv/git/shop"), std::nullopt);
  EXPECT_EQ(RemoteURL::webURL("myserver/shop"), std::nullopt);
  EXPECT_EQ(RemoteURL::webURL(""), std::nullopt);
}

TEST(RemoteURL, StripsTheCredentialsOfEveryAddressInAText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"fatal: could not read from https://ann:tok@github.com/a.git and "
       "'http://bob@host.example/b'",
       "fatal: could not read from https://github.com/a.git and 'http://host.example/b'"},
      {"https://github.com/acme/shop", "https://github.com/acme/shop"},
      {"git+ssh://a@b@host.example/x", "git+ssh://host.example/x"},
      {"mail ann@example.com", "mail ann@example.com"},
      {"https://@host.example", "https://@host.example"},
  };
  for (const auto& [text, stripped] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RemoteURL::strippingCredentials(text), stripped);
  }
}

TEST(RemoteLinks, GivesEachKindOfHostItsLinkForms) {
  struct Case {
    std::string_view remote;
    std::optional<std::string> branch;
    std::optional<RemoteLinks> links;
  };
  const std::set<std::string> extraHosts{"GitHub.Corp.Example"};
  const std::string shop = "https://github.com/acme/shop";
  const std::vector<Case> cases = {
      {"github.com/acme/shop", "feature/login",
       RemoteLinks{RemoteHost::github, "GitHub", shop, shop + "/pulls", shop + "/actions",
                   shop + "/tree/feature/login", shop + "/compare/feature/login?expand=1"}},
      {"GITHUB.COM/acme/shop", std::nullopt,
       RemoteLinks{RemoteHost::github, "GitHub", shop, shop + "/pulls", shop + "/actions",
                   std::nullopt, std::nullopt}},
      {"github.com/acme/shop", "fix #2 now",
       RemoteLinks{RemoteHost::github, "GitHub", shop, shop + "/pulls", shop + "/actions",
                   shop + "/tree/fix%20%232%20now", shop + "/compare/fix%20%232%20now?expand=1"}},
      {"github.com/acme/shop", "   ",
       RemoteLinks{RemoteHost::github, "GitHub", shop, shop + "/pulls", shop + "/actions",
                   std::nullopt, std::nullopt}},
      {"github.corp.example/acme/shop", "main",
       RemoteLinks{RemoteHost::github, "GitHub", "https://github.corp.example/acme/shop",
                   "https://github.corp.example/acme/shop/pulls",
                   "https://github.corp.example/acme/shop/actions",
                   "https://github.corp.example/acme/shop/tree/main",
                   "https://github.corp.example/acme/shop/compare/main?expand=1"}},
      {"gitlab.com/group/sub/app", "dev",
       RemoteLinks{RemoteHost::gitlab, "GitLab", "https://gitlab.com/group/sub/app",
                   "https://gitlab.com/group/sub/app/-/merge_requests",
                   "https://gitlab.com/group/sub/app/-/pipelines",
                   "https://gitlab.com/group/sub/app/-/tree/dev", std::nullopt}},
      {"bitbucket.org/team/app", "dev",
       RemoteLinks{RemoteHost::bitbucket, "Bitbucket", "https://bitbucket.org/team/app",
                   "https://bitbucket.org/team/app/pull-requests",
                   "https://bitbucket.org/team/app/pipelines",
                   "https://bitbucket.org/team/app/src/dev", std::nullopt}},
      {"Git.Example.org/team/app", "dev",
       RemoteLinks{RemoteHost::other, "git.example.org", "https://git.example.org/team/app",
                   std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"/srv/git/shop", "main", std::nullopt},
      {"myserver/acme/shop", "main", std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.remote);
    EXPECT_EQ(RemoteLinks::make(item.remote, item.branch, extraHosts), item.links);
  }
}

TEST(RemoteHost, IsStoredAsItsCaseName) {
  for (const RemoteHost host :
       {RemoteHost::github, RemoteHost::gitlab, RemoteHost::bitbucket, RemoteHost::other}) {
    EXPECT_EQ(json(host).get<RemoteHost>(), host);
  }
  EXPECT_EQ(json(RemoteHost::gitlab), json("gitlab"));
  EXPECT_THROW(json("GitHub").get<RemoteHost>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
