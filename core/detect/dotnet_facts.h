// What a folder's .NET project files show: a web (ASP.NET Core) project, and its plain-HTTP port.
#pragma once

#include <optional>
#include <string>

#include "core/detect/detection_files.h"

namespace pierwick {

struct DotnetFacts {
  std::string evidence;     // the web project file, else the first project file
  bool web = false;         // a project file uses Microsoft.NET.Sdk.Web
  bool ambiguous = false;   // more than one project file in the folder
  std::optional<int> port;  // the first http://localhost port of Properties/launchSettings.json

  bool operator==(const DotnetFacts&) const = default;
};

namespace StackDetector {

std::optional<DotnetFacts> dotnetFacts(const DetectionFiles& files);

}  // namespace StackDetector
}  // namespace pierwick
