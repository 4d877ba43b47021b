#include "core/detect/go_facts.h"

namespace pierwick::StackDetector {

bool declaresPackageMain(const DetectionFiles& files, std::string_view name) {
  const std::optional<std::string> text =
      files.source.readText(files.path(name), detectionReadLimit);
  return text && text->find("package main") != std::string::npos;
}

std::optional<GoFacts> goFacts(const DetectionFiles& files) {
  GoFacts facts{files.path("go.mod"), std::nullopt};
  if (!files.source.exists(facts.evidence)) {
    return std::nullopt;
  }
  if (declaresPackageMain(files, "main.go")) {
    facts.mainPackage = ".";
    return facts;
  }
  std::optional<std::string> only;
  int found = 0;
  for (const std::string& name : subdirectories(files.path("cmd"), files.source)) {
    if (declaresPackageMain(files, "cmd/" + name + "/main.go")) {
      ++found;
      only = name;
    }
  }
  if (found == 1) {
    facts.mainPackage = "./cmd/" + *only;
  }
  return facts;
}

}  // namespace pierwick::StackDetector
