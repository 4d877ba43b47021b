// The compose reader decides which host ports an app's containers take and which entries cannot
// be moved: a misread port item collides with another app, and a silently dropped anchor loses a
// service's image or ports.
#include <gtest/gtest.h>

#include "core/detect/compose_services.h"
#include "core/detect/memory_file_source.h"

namespace pierwick {
namespace {

using Mapping = ComposePortMapping;

Mapping mapping(Mapping::Published published, std::optional<int> target,
                std::optional<std::string> problem = std::nullopt) {
  Mapping expected;
  expected.published = published;
  expected.target = target;
  expected.problem = std::move(problem);
  return expected;
}

TEST(ComposePortMapping, ShortSyntaxItems) {
  Mapping udp = mapping(Mapping::Port{8080}, 80);
  udp.hostIP = "127.0.0.1";
  udp.proto = ComposeProto::udp;
  Mapping loopback6 = mapping(Mapping::Port{3000}, 3000);
  loopback6.hostIP = "::1";
  Mapping range = mapping(PortRange{8000, 8010}, std::nullopt);
  range.targetRange = PortRange{8000, 8010};

  const std::pair<std::string, Mapping> cases[] = {
      {"8080:80", mapping(Mapping::Port{8080}, 80)},
      {"127.0.0.1:8080:80/udp", udp},
      {"[::1]:3000:3000", loopback6},
      {"3000", mapping(Mapping::None{}, 3000)},
      {"8000-8010:8000-8010", range},
      {"${WEB_PORT:-3000}:3000", mapping(Mapping::Interpolated{"${WEB_PORT:-3000}"}, 3000)},
      {"${WEB_PORT}:3000", mapping(Mapping::Interpolated{"${WEB_PORT}"}, 3000)},
      {"0:80", mapping(Mapping::None{}, 80, "uses \"0\" as a port")},
      {"80/sctp", mapping(Mapping::None{}, 80, "uses protocol sctp")},
      {"8080:", mapping(Mapping::Port{8080}, std::nullopt, "uses \"\" as a port")},
  };
  const std::optional<std::string> effective[] = {std::nullopt,
                                                  std::nullopt,
                                                  std::nullopt,
                                                  std::nullopt,
                                                  "uses a port range",
                                                  std::nullopt,
                                                  "uses a variable with no default",
                                                  "uses \"0\" as a port",
                                                  "uses protocol sctp",
                                                  "uses \"\" as a port"};
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const auto& [text, expected] = cases[index];
    Mapping withRaw = expected;
    withRaw.raw = text;
    const Mapping parsed = Mapping::parseShort(text);
    EXPECT_EQ(parsed, withRaw) << text;
    EXPECT_EQ(parsed.effectiveProblem(), effective[index]) << text;
  }
  EXPECT_EQ(Mapping::parseShort("${WEB_PORT:-3000}:3000").publishedPort(), 3000);
  EXPECT_EQ(Mapping::parseShort(" 8080:80 ").raw, " 8080:80 ");
}

TEST(ComposePortMapping, RangesAndDefaults) {
  EXPECT_EQ(Mapping::parseRange("8000-8000"), (PortRange{8000, 8000}));
  for (const std::string_view text : {"-80", "80-", "90-80", "1-2-3", "0-5", "80-70000"}) {
    EXPECT_EQ(Mapping::parseRange(text), std::nullopt) << text;
  }
  EXPECT_EQ(Mapping::interpolationDefault("${PORT-8080}"), 8080);
  for (const std::string_view text : {"${PORT}", "${PORT:?err}", "${PORT:-8080}0", "${PORT:-0}"}) {
    EXPECT_EQ(Mapping::interpolationDefault(text), std::nullopt) << text;
  }
  EXPECT_EQ(Mapping::splitTopLevel("[::1]:${A:-1}:2:", ':'),
            (std::vector<std::string>{"[::1]", "${A:-1}", "2", ""}));
  EXPECT_EQ(Mapping::splitTopLevel("", ':'), std::vector<std::string>{""});
}

TEST(ComposePortMapping, LongSyntax) {
  const Mapping written =
      Mapping::parseLong({{"target", "80"}, {"published", "8080"}, {"protocol", "tcp"}});
  EXPECT_EQ(written.raw, "{ target: 80, published: 8080, protocol: tcp }");
  EXPECT_EQ(written.publishedPort(), 8080);
  EXPECT_EQ(written.effectiveProblem(), std::nullopt);
  EXPECT_EQ(Mapping::parseLong({{"published", "8080"}}).problem, "has no container port");
  EXPECT_EQ(Mapping::parseLong({{"target", "80"}, {"mode", "ingress"}}).effectiveProblem(),
            "uses swarm ingress mode");
}

std::vector<ComposeService> services(std::string_view text, std::string_view folder = ".") {
  return composeServices(text, folder);
}

TEST(ComposeServices, ReadsEachServicesSettings) {
  const auto found = services(R"(
services:
  web:
    image: nginx
    ports: ["8080:80", "8080:81", "9000-9001:9000-9001", {published: 8081, target: 81}]
    depends_on:
      db: {condition: service_healthy}
      cache: {condition: service_started}
    environment: [DEBUG, A=1, A=2]
    env_file: [.env, {path: .env.local}]
    profiles: [dev]
    extends: {service: base}
    network_mode: host
  api:
    build: {dockerfile: Dockerfile}
    depends_on: db
    environment: {EMPTY: , B: 2}
  worker:
)");
  ASSERT_EQ(found.size(), 3u);
  const ComposeService& web = found[0];
  EXPECT_EQ(web.image, "nginx");
  EXPECT_EQ(web.publishedPorts(), (std::vector<int>{8080, 8081}));
  EXPECT_EQ(web.dependsOn, (std::vector<std::string>{"db", "cache"}));
  EXPECT_EQ(web.environment, (std::map<std::string, std::string>{{"A", "2"}}));
  EXPECT_EQ(web.envFiles, (std::vector<std::string>{".env", ".env.local"}));
  EXPECT_EQ(web.profiles, std::vector<std::string>{"dev"});
  EXPECT_TRUE(web.extends);
  EXPECT_EQ(web.networkMode, "host");
  EXPECT_EQ(found[1].buildContext, ".");
  EXPECT_EQ(found[1].dependsOn, std::vector<std::string>{"db"});
  EXPECT_EQ(found[1].environment, (std::map<std::string, std::string>{{"B", "2"}, {"EMPTY", ""}}));
  ComposeService bare;
  bare.name = "worker";
  EXPECT_EQ(found[2], bare);
}

TEST(ComposeServices, BuildContexts) {
  const std::tuple<std::string_view, std::string_view, std::optional<std::string>> cases[] = {
      {".", "./api", "api"},
      {"docker", "..", "."},
      {".", "../other", std::nullopt},
      {"docker", "../../x", std::nullopt},
      {".", "../project/api", std::nullopt},
      {".", "/abs", std::nullopt},
      {".", "https://github.com/a/b.git", std::nullopt},
      {"apps/web", "./", "apps/web"},
  };
  for (const auto& [folder, context, expected] : cases) {
    const std::string text = "services:\n  s:\n    build: \"" + std::string(context) + "\"\n";
    const auto found = services(text, folder);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].buildContext, expected) << folder << " " << context;
  }
  EXPECT_EQ(services("services:\n  s:\n    build: {context: sub}\n", "docker")[0].buildContext,
            "docker/sub");
}

TEST(ComposeServices, MergeKeysShareAnAnchorsSettings) {
  const auto found = services(R"(
x-pg: &pg
  image: postgres:16
  ports: ["5432:5432"]
  environment: {POSTGRES_PASSWORD: x}
x-common: &common
  restart: always
  network_mode: bridge
services:
  db:
    <<: *pg
    environment: {POSTGRES_DB: app}
  other:
    <<: [*common, *pg]
    image: mine
)");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].image, "postgres:16");
  EXPECT_EQ(found[0].publishedPorts(), std::vector<int>{5432});
  EXPECT_EQ(found[0].environment, (std::map<std::string, std::string>{{"POSTGRES_DB", "app"}}));
  EXPECT_EQ(found[1].image, "mine");
  EXPECT_EQ(found[1].networkMode, "bridge");
  EXPECT_EQ(found[1].publishedPorts(), std::vector<int>{5432});
}

TEST(ComposeServices, UnreadableShapesGiveNoServices) {
  EXPECT_TRUE(services("services:\n  web: {}\n  web: {}\n").empty());
  EXPECT_TRUE(services("services:\n  web:\n    image: a\n    image: b\n").empty());
  EXPECT_TRUE(services("services: [web]\n").empty());
  EXPECT_TRUE(services("{{{").empty());
  EXPECT_TRUE(composeHasInclude("include: [other.yaml]\n"));
  EXPECT_TRUE(services("include: [other.yaml]\n").empty());
  EXPECT_FALSE(composeHasInclude("services: {}\n"));
}

TEST(ComposeFacts, PrefersComposeYaml) {
  const std::map<std::string, std::string> files = {
      {"docker-compose.yml", "services: {a: {}}\n"},
      {"compose.yaml", "include: [x.yaml]\nservices: {b: {}}\n"},
      {"api/docker-compose.yml", "services: {c: {build: .}}\n"},
  };
  const MemoryFileSource source(files);
  const auto root = StackDetector::composeFacts({source, "."});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->evidence, "compose.yaml");
  EXPECT_TRUE(root->includes);
  ASSERT_EQ(root->services.size(), 1u);
  EXPECT_EQ(root->services[0].name, "b");
  const auto api = StackDetector::composeFacts({source, "api"});
  EXPECT_EQ(api->services.at(0).buildContext, "api");
  EXPECT_EQ(StackDetector::composeFacts({source, "none"}), std::nullopt);
}

}  // namespace
}  // namespace pierwick
