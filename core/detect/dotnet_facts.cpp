#include "core/detect/dotnet_facts.h"

#include "core/detect/decimal_number.h"
#include "core/detect/detect_pattern.h"

namespace pierwick::StackDetector {

std::optional<DotnetFacts> dotnetFacts(const DetectionFiles& files) {
  static const DetectPattern localhostPort(R"(http://localhost:(\d{2,5})\b)");
  const std::set<std::string, std::less<>> extensions = {"csproj", "fsproj"};
  const std::vector<std::string> projects = filesWithExtensions(extensions, files);
  if (projects.empty()) {
    return std::nullopt;
  }
  DotnetFacts facts;
  facts.evidence = files.path(projects.front());
  for (const std::string& project : projects) {
    const std::optional<std::string> text =
        files.source.readText(files.path(project), detectionReadLimit);
    if (text && text->find("Microsoft.NET.Sdk.Web") != std::string::npos) {
      facts.evidence = files.path(project);
      facts.web = true;
      break;
    }
  }
  facts.ambiguous = projects.size() > 1;
  if (const auto settings =
          files.source.readText(files.path("Properties/launchSettings.json"), detectionReadLimit)) {
    if (const auto match = localhostPort.firstMatch(*settings)) {
      facts.port = decimalNumber((*match)[1]);
    }
  }
  return facts;
}

}  // namespace pierwick::StackDetector
