#include "core/detect/go_facts.h"

namespace pierwick::StackDetector {

bool declaresPackageMain(const DetectionFiles& files, std::string_view name) {
  const std::optional<std::string> text =
      files.source.readText(files.path(name), detectionReadLimit);
  return text && text->find("package main") != std::string::npos;
}

namespace {

std::optional<std::string> mainPackage(const DetectionFiles& files) {
  if (declaresPackageMain(files, "main.go")) {
    return std::string(".");
  }
  std::vector<std::string> found;
  for (const std::string& name : subdirectories(files.path("cmd"), files.source)) {
    if (declaresPackageMain(files, "cmd/" + name + "/main.go")) {
      found.push_back(name);
    }
  }
  if (found.size() != 1) {
    return std::nullopt;
  }
  return "./cmd/" + found.front();
}

}  // namespace

std::optional<GoFacts> goFacts(const DetectionFiles& files) {
  const std::string evidence = files.path("go.mod");
  if (!files.source.exists(evidence)) {
    return std::nullopt;
  }
  return GoFacts{evidence, mainPackage(files)};
}

}  // namespace pierwick::StackDetector
