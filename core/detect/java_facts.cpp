#include "core/detect/java_facts.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "core/detect/decimal_number.h"
#include "core/detect/detect_pattern.h"

namespace pierwick::StackDetector {
namespace {

struct BuildFile {
  std::string_view name;
  JavaBuildTool tool;
  std::string_view wrapper;
};

constexpr std::array<BuildFile, 3> buildFiles = {{
    {"pom.xml", JavaBuildTool::maven, "mvnw"},
    {"build.gradle.kts", JavaBuildTool::gradle, "gradlew"},
    {"build.gradle", JavaBuildTool::gradle, "gradlew"},
}};

struct Framework {
  std::string_view marker;
  StackKind kind;
  std::string_view portKey;
};

constexpr std::array<Framework, 3> frameworks = {{
    {"org.springframework.boot", StackKind::spring, "server.port"},
    {"io.quarkus", StackKind::quarkus, "quarkus.http.port"},
    {"io.micronaut", StackKind::micronaut, "micronaut.server.port"},
}};

// The pattern of one properties key, built from the key escaped (so it compiles whatever the key
// holds) and compiled once per key: detection asks for the same three keys again and again.
const DetectPattern& settingPattern(std::string_view key) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<DetectPattern>, std::less<>> patterns;
  const std::lock_guard lock(mutex);
  auto found = patterns.find(key);
  if (found == patterns.end()) {
    auto pattern = std::make_unique<DetectPattern>(R"((?m)^\s*)" + DetectPattern::escaped(key) +
                                                   R"(\s*[=:]\s*(\d+)\s*$)");
    found = patterns.emplace(std::string(key), std::move(pattern)).first;
  }
  return *found->second;
}

}  // namespace

std::optional<int> applicationPropertiesPort(std::string_view key, const DetectionFiles& files) {
  const std::optional<std::string> properties = files.source.readText(
      files.path("src/main/resources/application.properties"), detectionReadLimit);
  if (!properties) {
    return std::nullopt;
  }
  const auto match = settingPattern(key).firstMatch(*properties);
  if (!match) {
    return std::nullopt;
  }
  return decimalNumber((*match)[1]);
}

std::optional<JavaFacts> javaFacts(const DetectionFiles& files) {
  static const DetectPattern kotlin(R"(org\.jetbrains\.kotlin|\bkotlin\()");
  static const DetectPattern pomPackaging(R"(<packaging>\s*pom\s*</packaging>)");
  for (const BuildFile& build : buildFiles) {
    JavaFacts facts;
    facts.evidence = files.path(build.name);
    if (!files.source.exists(facts.evidence)) {
      continue;
    }
    facts.buildTool = build.tool;
    const std::string text = files.source.readText(facts.evidence, detectionReadLimit).value_or("");
    for (const Framework& framework : frameworks) {
      if (text.find(framework.marker) != std::string::npos) {
        facts.framework = framework.kind;
        facts.port = applicationPropertiesPort(framework.portKey, files);
        break;
      }
    }
    facts.hasWrapper = files.source.exists(files.path(build.wrapper));
    facts.kotlin = kotlin.matches(text);
    facts.aggregator = pomPackaging.matches(text);
    return facts;
  }
  return std::nullopt;
}

}  // namespace pierwick::StackDetector
