#include "core/config/domain_naming.h"
#include "core/base/json.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

TEST(DomainNaming, ValidLabels) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"a", true},
      {"a-", false},
      {"-a", false},
      {"a-b", true},
      {"A", false},
      {"a_b", false},
      {"é", false},
      {"a--b", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(DomainNaming::isValidLabel(text), valid) << text;
  }
}

TEST(DomainNaming, Slugs) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"---", ""},
      {"My App", "my-app"},
      {"  __Foo--Bar__  ", "foo-bar"},
      {"Café Ünïcode", "caf-n-code"},
      {"Hello, World!", "hello-world"},
      {"ABC123", "abc123"},
      {std::string(70, 'X'), std::string(63, 'x')},
      {std::string(62, 'a') + " b", std::string(62, 'a')},
  };
  for (const auto& [name, slug] : cases) {
    EXPECT_EQ(DomainNaming::slug(name), slug) << name;
  }
}

ServiceConfig service(std::string name, std::optional<std::string> healthURL,
                      ServiceDomain domain = DomainAutomatic{}) {
  ServiceConfig result(std::move(name), "run");
  if (healthURL) {
    result.health = HealthCheckSpec{HTTPCheck{*healthURL}};
  }
  result.domain = std::move(domain);
  return result;
}

TEST(DomainNaming, RoutePorts) {
  const std::pair<ServiceConfig, std::optional<int>> cases[] = {
      {service("a", std::nullopt, DomainCustom{std::nullopt, 0, false}), 0},
      {service("a", "http://LOCALHOST/health"), 80},
      {service("a", "http://[::1]:5173/"), 5173},
      {service("a", "https://localhost:8443"), std::nullopt},
      {service("a", "http://example.com:80"), std::nullopt},
      {service("a", "http://localhost:3000", DomainDisabled{}), std::nullopt},
  };
  for (const auto& [config, port] : cases) {
    EXPECT_EQ(DomainNaming::routePort(config), port) << json(config).dump();
  }
  ServiceConfig tcp("a", "run");
  tcp.health = HealthCheckSpec{TCPCheck{"localhost", 5432}};
  EXPECT_EQ(DomainNaming::routePort(tcp), std::nullopt);
}

TEST(DomainNaming, PrimaryService) {
  const std::string local = "http://localhost:3000";
  ServiceConfig markedButDisabled = service("api", local, DomainDisabled{});
  markedButDisabled.primary = true;
  EXPECT_EQ(
      DomainNaming::primaryService(AppConfig("x", {markedButDisabled, service("web", local)})),
      std::nullopt);
  EXPECT_EQ(
      DomainNaming::primaryService(AppConfig("x", {service("api", local), service("web", local)})),
      "web");
  EXPECT_EQ(
      DomainNaming::primaryService(AppConfig("x", {service("app", local), service("web", local)})),
      "app");
  ServiceConfig api = service("api", local);
  api.dependsOn = {"db"};
  EXPECT_EQ(DomainNaming::primaryService(AppConfig("x", {api, service("db", local)})), "api");
  EXPECT_EQ(
      DomainNaming::primaryService(AppConfig("x", {service("one", local), service("two", local)})),
      std::nullopt);
  EXPECT_EQ(
      DomainNaming::invalidLabels(AppConfig("x", {service("Web", local), service("ok", local)})),
      (std::vector<std::string>{"Web"}));
}

}  // namespace
}  // namespace pierwick
