// The Ruby, Rust, JVM, PHP, Elixir and .NET readers: a marker matched too loosely (a commented
// gem, a development requirement, an https address) makes a framework and a port the project does
// not have.
#include <gtest/gtest.h>

#include "core/detect/dotnet_facts.h"
#include "core/detect/elixir_facts.h"
#include "core/detect/java_facts.h"
#include "core/detect/memory_file_source.h"
#include "core/detect/php_facts.h"
#include "core/detect/ruby_facts.h"
#include "core/detect/rust_facts.h"

namespace pierwick {
namespace {

using Files = std::map<std::string, std::string>;

TEST(RubyFacts, RailsOnlyFromARealGemLine) {
  const std::pair<std::string, bool> cases[] = {
      {"gem 'rails', '~> 7.1'\n", true},
      {"  gem \"rails\"\n", true},
      {"# gem \"rails\"\n", false},
      {"gem 'rails-html-sanitizer'\n", false},
  };
  for (const auto& [gemfile, rails] : cases) {
    const Files files = {{"Gemfile", gemfile}, {"bin/rails", ""}};
    const auto facts = StackDetector::rubyFacts({MemoryFileSource(files), "."});
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->rails, rails) << gemfile;
    EXPECT_TRUE(facts->hasBinRails);
  }
}

TEST(RustFacts, RunnableFromMainOrABinTarget) {
  const Files files = {{"lib/Cargo.toml", "[package]\n"},
                       {"lib/src/lib.rs", ""},
                       {"bin/Cargo.toml", "[[bin]]\nname = \"x\"\n"},
                       {"app/Cargo.toml", ""},
                       {"app/src/main.rs", ""}};
  const MemoryFileSource source(files);
  EXPECT_EQ(StackDetector::rustFacts({source, "lib"}), (RustFacts{"lib/Cargo.toml", false}));
  EXPECT_TRUE(StackDetector::rustFacts({source, "bin"})->runnable);
  EXPECT_TRUE(StackDetector::rustFacts({source, "app"})->runnable);
}

TEST(JavaFacts, BuildFileFrameworkKotlinAndPort) {
  const std::string spring = "<groupId>org.springframework.boot</groupId>";
  const std::string properties = "src/main/resources/application.properties";
  struct Case {
    Files files;
    std::string evidence;
    JavaBuildTool tool;
    std::optional<StackKind> framework;
    std::optional<int> port;
  };
  const Case cases[] = {
      {{{"pom.xml", spring}, {"build.gradle", ""}, {properties, "server.port=8081\n"}},
       "pom.xml",
       JavaBuildTool::maven,
       StackKind::spring,
       8081},
      {{{"pom.xml", spring}, {properties, "a=1\n  server.port : 9090  \n"}},
       "pom.xml",
       JavaBuildTool::maven,
       StackKind::spring,
       9090},
      {{{"pom.xml", spring}, {properties, "#server.port=8081\nserverXport=1\n"}},
       "pom.xml",
       JavaBuildTool::maven,
       StackKind::spring,
       std::nullopt},
      {{{"pom.xml", "<project/>"}, {properties, "server.port=8081\n"}},
       "pom.xml",
       JavaBuildTool::maven,
       std::nullopt,
       std::nullopt},
      {{{"build.gradle", "id 'io.micronaut.application'\nid 'org.springframework.boot'"},
        {"build.gradle.kts", "plugins { kotlin(\"jvm\") }"}},
       "build.gradle.kts",
       JavaBuildTool::gradle,
       std::nullopt,
       std::nullopt},
      {{{"build.gradle", "id 'io.micronaut.application'\nid 'org.springframework.boot'"}},
       "build.gradle",
       JavaBuildTool::gradle,
       StackKind::spring,
       std::nullopt},
  };
  for (const Case& test : cases) {
    const auto facts = StackDetector::javaFacts({MemoryFileSource(test.files), "."});
    ASSERT_TRUE(facts);
    SCOPED_TRACE(test.files.begin()->second);
    EXPECT_EQ(facts->evidence, test.evidence);
    EXPECT_EQ(facts->buildTool, test.tool);
    EXPECT_EQ(facts->framework, test.framework);
    EXPECT_EQ(facts->port, test.port);
  }
  const Files kotlin = {{"build.gradle.kts", "plugins { kotlin(\"jvm\") }"}, {"gradlew", ""}};
  const auto kotlinFacts = StackDetector::javaFacts({MemoryFileSource(kotlin), "."});
  EXPECT_TRUE(kotlinFacts->kotlin);
  EXPECT_TRUE(kotlinFacts->hasWrapper);
  const Files parent = {{"pom.xml", "<packaging> pom </packaging>"}};
  EXPECT_TRUE(StackDetector::javaFacts({MemoryFileSource(parent), "."})->aggregator);
  EXPECT_EQ(StackDetector::javaFacts({MemoryFileSource(Files{}), "."}), std::nullopt);
}

TEST(PHPFacts, LaravelOnlyAsARuntimeRequirement) {
  const Files files = {
      {"app/composer.json", R"({"require": {"laravel/framework": "^11"}})"},
      {"app/artisan", ""},
      {"dev/composer.json", R"({"require-dev": {"laravel/framework": "^11"}})"},
      {"bad/composer.json", "not json"},
  };
  const MemoryFileSource source(files);
  EXPECT_EQ(StackDetector::phpFacts({source, "app"}), (PHPFacts{"app/composer.json", true, true}));
  EXPECT_FALSE(StackDetector::phpFacts({source, "dev"})->laravel);
  EXPECT_FALSE(StackDetector::phpFacts({source, "bad"})->laravel);
}

TEST(ElixirFacts, PhoenixAndThePortOfDevConfig) {
  const Files files = {
      {"web/mix.exs", "defp deps do\n  [{:phoenix, \"~> 1.7\"}]\nend"},
      {"web/config/dev.exs", "config :web, Endpoint, http: [ip: {127, 0, 0, 1}, port: 4001]"},
      {"lib/mix.exs", "[{:phoenix_html, \"~> 4\"}]"},
      {"lib/config/dev.exs", "port: 4002"},
  };
  const MemoryFileSource source(files);
  const auto web = StackDetector::elixirFacts({source, "web"});
  EXPECT_TRUE(web->phoenix);
  EXPECT_EQ(web->port, 4001);
  const auto lib = StackDetector::elixirFacts({source, "lib"});
  EXPECT_FALSE(lib->phoenix);
  EXPECT_EQ(lib->port, 4002);
}

TEST(DotnetFacts, WebProjectAmbiguityAndPlainHttpPort) {
  const Files files = {
      {"api/Api.Tests.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\"/>"},
      {"api/Api.csproj", "<Project Sdk=\"Microsoft.NET.Sdk.Web\"/>"},
      {"api/Properties/launchSettings.json",
       R"({"applicationUrl": "https://localhost:7001;http://localhost:5001"})"},
      {"lib/Lib.fsproj", "<Project Sdk=\"Microsoft.NET.Sdk\"/>"},
  };
  const MemoryFileSource source(files);
  EXPECT_EQ(StackDetector::dotnetFacts({source, "api"}),
            (DotnetFacts{"api/Api.csproj", true, true, 5001}));
  EXPECT_EQ(StackDetector::dotnetFacts({source, "lib"}),
            (DotnetFacts{"lib/Lib.fsproj", false, false, std::nullopt}));
}

}  // namespace
}  // namespace pierwick
