// What a folder's Maven or Gradle build file shows: Java or Kotlin, the framework (Spring Boot,
// Quarkus, Micronaut) and the HTTP port its properties file sets.
#pragma once

#include <optional>
#include <string>

#include "core/detect/detection_files.h"
#include "core/detect/stack_chip.h"

namespace pierwick {

struct JavaFacts {
  std::string evidence;  // the build file found: pom.xml, build.gradle.kts, build.gradle
  JavaBuildTool buildTool = JavaBuildTool::maven;
  bool hasWrapper = false;  // mvnw or gradlew beside it
  bool kotlin = false;
  std::optional<StackKind> framework;  // spring, quarkus or micronaut
  bool aggregator = false;             // <packaging>pom</packaging>: a parent of modules
  std::optional<int> port;

  bool operator==(const JavaFacts&) const = default;
};

namespace StackDetector {

std::optional<JavaFacts> javaFacts(const DetectionFiles& files);
// The port set for `key` in the folder's src/main/resources/application.properties; the first
// line that sets it wins.
std::optional<int> applicationPropertiesPort(std::string_view key, const DetectionFiles& files);

}  // namespace StackDetector
}  // namespace pierwick
