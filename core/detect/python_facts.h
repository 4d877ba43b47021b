// What a folder's pyproject.toml or requirements.txt shows: the framework, how the interpreter
// runs (uv, poetry, a virtual environment) and, for Flask and FastAPI, the application object.
#pragma once

#include <optional>
#include <string>

#include "core/detect/detection_files.h"
#include "core/detect/stack_chip.h"

namespace pierwick {

struct PythonFacts {
  std::string evidence;                // pyproject.toml, else requirements.txt
  std::optional<StackKind> framework;  // fastapi, django or flask
  PythonRunner runner = PythonRunner::plain;
  bool hasManagePy = false;
  std::optional<std::string> appObject;  // "module:variable", e.g. app.main:application
  // The file defining the app imports the folder itself as a package, so the app starts from the
  // parent folder.
  bool importsFolder = false;

  bool operator==(const PythonFacts&) const = default;
};

namespace StackDetector {

std::optional<PythonFacts> pythonFacts(const DetectionFiles& files);

}  // namespace StackDetector
}  // namespace pierwick
