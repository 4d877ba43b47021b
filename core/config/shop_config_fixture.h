// A small project configuration shared by the loader's tests and the fingerprint's: two services
// with commands, a shell health check, a stop command and app-wide environment.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/config/config_loader.h"

namespace pierwick::test {

inline constexpr std::string_view shopConfig = R"(version: 1
name: Shop
env:
  NODE_ENV: development
  API_URL: http://localhost:4000
services:
  web:
    command: npm run dev
    depends_on: [api]
    ports: 3000
    health:
      shell: curl -f localhost:3000
  api:
    command: node api.js
    ports: [4000]
    stop:
      command: ./stop.sh
)";

inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

inline LoadedConfig loaded(std::string_view text) {
  ConfigLoadResult result = ConfigLoader::loadTexts(text, "/p/pierwick.yaml", std::nullopt,
                                                    std::nullopt, ShellMode::interactiveLogin);
  if (!result) {
    ADD_FAILURE() << result.error().issues.front().description();
    return {};
  }
  return std::move(*result);
}

}  // namespace pierwick::test
