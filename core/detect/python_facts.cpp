#include "core/detect/python_facts.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/base/ascii_case.h"
#include "core/base/text_trim.h"
#include "core/detect/detect_pattern.h"

namespace pierwick::StackDetector {
namespace {

using Names = std::set<std::string, std::less<>>;

void addRequirements(std::string_view text, Names& names) {
  static const DetectPattern requirementName("^[A-Za-z0-9_.-]+");
  for (const std::string_view line : splitLines(text)) {
    const std::string_view requirement = trimSpaces(line.substr(0, line.find('#')));
    if (requirement.starts_with('-')) {
      continue;
    }
    if (const auto match = requirementName.firstMatch(requirement)) {
      names.insert(asciiLowercased(match->front()));
    }
  }
}

// Any whole-word mention counts, a comment or another package's name (flask-cors) included.
void addPyprojectMentions(std::string_view text, Names& names) {
  struct Mention {
    std::string_view name;
    DetectPattern pattern;
  };
  static const std::array<Mention, 3> mentions = {{
      {"fastapi", DetectPattern(R"(\bfastapi\b)")},
      {"django", DetectPattern(R"(\bdjango\b)")},
      {"flask", DetectPattern(R"(\bflask\b)")},
  }};
  const std::string lowered = asciiLowercased(text);
  for (const auto& [name, pattern] : mentions) {
    if (pattern.matches(lowered)) {
      names.insert(std::string(name));
    }
  }
}

std::optional<StackKind> framework(const Names& names, bool hasManagePy) {
  if (hasManagePy && names.contains("django")) {
    return StackKind::django;
  }
  if (names.contains("fastapi")) {
    return StackKind::fastapi;
  }
  if (names.contains("flask")) {
    return StackKind::flask;
  }
  if (names.contains("django")) {
    return StackKind::django;
  }
  return std::nullopt;
}

PythonRunner runner(const DetectionFiles& files) {
  if (files.source.exists(files.path("uv.lock"))) {
    return PythonRunner::uv;
  }
  if (files.source.exists(files.path("poetry.lock"))) {
    return PythonRunner::poetry;
  }
  if (files.source.exists(files.path(".venv/bin/python"))) {
    return PythonRunner::venv;
  }
  return PythonRunner::plain;
}

// Whether `text` imports the folder's own name as a package.
bool importsFolder(const std::string& text, std::string_view folder) {
  static const DetectPattern identifier(R"([A-Za-z_]\w*)");
  if (folder == ".") {
    return false;
  }
  std::string_view component = folder;
  while (component.ends_with('/')) {
    component.remove_suffix(1);
  }
  component = component.substr(component.rfind('/') + 1);
  if (!identifier.matchesWhole(component)) {
    return false;
  }
  // The whole imported identifier is taken, so backend_utils is not backend.
  static const DetectPattern imported(R"((?m)^\s*(?:from|import)\s+(\w+))");
  const std::vector<std::string> names = imported.allMatches(text, 1);
  return std::find(names.begin(), names.end(), component) != names.end();
}

void findAppObject(const DetectionFiles& files, StackKind kind, PythonFacts& facts) {
  static const DetectPattern flaskApp(R"((?m)^(\w+)\s*=\s*Flask\()");
  static const DetectPattern fastapiApp(R"((?m)^(\w+)\s*=\s*FastAPI\()");
  static constexpr std::array<std::string_view, 8> candidates = {
      "main.py", "app.py",      "server.py",   "api.py",
      "wsgi.py", "app/main.py", "src/main.py", "api/main.py"};
  const DetectPattern& app = kind == StackKind::flask ? flaskApp : fastapiApp;
  for (const std::string_view candidate : candidates) {
    const std::optional<std::string> text =
        files.source.readText(files.path(candidate), detectionReadLimit);
    if (!text) {
      continue;
    }
    const auto match = app.firstMatch(*text);
    if (!match) {
      continue;
    }
    std::string module(candidate.substr(0, candidate.size() - 3));
    std::replace(module.begin(), module.end(), '/', '.');
    facts.appObject = module + ":" + (*match)[1];
    facts.importsFolder = importsFolder(*text, files.folder);
    return;
  }
}

}  // namespace

std::optional<PythonFacts> pythonFacts(const DetectionFiles& files) {
  const std::string pyproject = files.path("pyproject.toml");
  const std::string requirements = files.path("requirements.txt");
  PythonFacts facts;
  if (files.source.exists(pyproject)) {
    facts.evidence = pyproject;
  } else if (files.source.exists(requirements)) {
    facts.evidence = requirements;
  } else {
    return std::nullopt;
  }
  Names names;
  if (const auto text = files.source.readText(requirements, detectionReadLimit)) {
    addRequirements(*text, names);
  }
  if (const auto text = files.source.readText(pyproject, detectionReadLimit)) {
    addPyprojectMentions(*text, names);
  }
  facts.hasManagePy = files.source.exists(files.path("manage.py"));
  facts.framework = framework(names, facts.hasManagePy);
  facts.runner = runner(files);
  if (facts.framework == StackKind::flask || facts.framework == StackKind::fastapi) {
    findAppObject(files, *facts.framework, facts);
  }
  return facts;
}

}  // namespace pierwick::StackDetector
