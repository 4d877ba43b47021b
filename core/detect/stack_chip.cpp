#include "core/detect/stack_chip.h"

#include <functional>

#include "core/base/json.h"

namespace pierwick {
namespace {

struct KindRow {
  StackKind kind;
  std::string_view raw;
  std::string_view title;
  std::optional<StackKind> language;
};

using enum StackKind;

// Indexed by the kind's value: the rows follow the declaration order.
constexpr std::array<KindRow, stackKindCount> kindRows = {{
    {node, "node", "Node", std::nullopt},
    {nextjs, "nextjs", "Next.js", node},
    {vite, "vite", "Vite", node},
    {nuxt, "nuxt", "Nuxt", node},
    {astro, "astro", "Astro", node},
    {sveltekit, "sveltekit", "SvelteKit", node},
    {remix, "remix", "Remix", node},
    {reactRouter, "reactRouter", "React Router", node},
    {nestjs, "nestjs", "NestJS", node},
    {express, "express", "Express", node},
    {python, "python", "Python", std::nullopt},
    {fastapi, "fastapi", "FastAPI", python},
    {django, "django", "Django", python},
    {flask, "flask", "Flask", python},
    {go, "go", "Go", std::nullopt},
    {ruby, "ruby", "Ruby", std::nullopt},
    {rails, "rails", "Rails", ruby},
    {rust, "rust", "Rust", std::nullopt},
    {java, "java", "Java", std::nullopt},
    {kotlin, "kotlin", "Kotlin", std::nullopt},
    {spring, "spring", "Spring Boot", java},
    {quarkus, "quarkus", "Quarkus", java},
    {micronaut, "micronaut", "Micronaut", java},
    {php, "php", "PHP", std::nullopt},
    {laravel, "laravel", "Laravel", php},
    {elixir, "elixir", "Elixir", std::nullopt},
    {phoenix, "phoenix", "Phoenix", elixir},
    {dotnet, "dotnet", ".NET", std::nullopt},
    {aspnet, "aspnet", "ASP.NET Core", dotnet},
    {compose, "compose", "Compose", std::nullopt},
    {docker, "docker", "Docker", std::nullopt},
    {procfile, "procfile", "Procfile", std::nullopt},
}};

constexpr bool rowsFollowDeclarationOrder() {
  for (std::size_t index = 0; index < kindRows.size(); ++index) {
    if (static_cast<std::size_t>(kindRows[index].kind) != index) {
      return false;
    }
  }
  return true;
}
static_assert(rowsFollowDeclarationOrder());

const KindRow& rowOf(StackKind kind) { return kindRows[static_cast<std::size_t>(kind)]; }

// The raw texts of a small enumeration, indexed by its value.
template <class Enum, std::size_t count>
std::optional<Enum> fromRaw(const std::array<std::string_view, count>& raws,
                            std::string_view text) {
  for (std::size_t index = 0; index < count; ++index) {
    if (raws[index] == text) {
      return static_cast<Enum>(index);
    }
  }
  return std::nullopt;
}

// The case a raw text names, through `parse`; any other text is a DecodeError.
template <class Parse>
auto decodeRaw(const json& value, std::string_view what, Parse parse) {
  const std::string text = value.get<std::string>();
  const auto parsed = parse(text);
  if (!parsed) {
    throw DecodeError("unknown " + std::string(what) + " \"" + text + "\"");
  }
  return *parsed;
}

constexpr std::array<std::string_view, 4> packageManagerRaws = {"npm", "pnpm", "yarn", "bun"};
constexpr std::array<std::string_view, 4> pythonRunnerRaws = {"plain", "uv", "poetry", "venv"};
constexpr std::array<std::string_view, 2> javaBuildToolRaws = {"maven", "gradle"};

}  // namespace

const std::array<StackKind, stackKindCount>& allStackKinds() {
  static const std::array<StackKind, stackKindCount> kinds = [] {
    std::array<StackKind, stackKindCount> all{};
    for (std::size_t index = 0; index < stackKindCount; ++index) {
      all[index] = kindRows[index].kind;
    }
    return all;
  }();
  return kinds;
}

std::string_view rawValue(StackKind kind) { return rowOf(kind).raw; }

std::optional<StackKind> stackKindFromRaw(std::string_view text) {
  for (const KindRow& row : kindRows) {
    if (row.raw == text) {
      return row.kind;
    }
  }
  return std::nullopt;
}

std::string_view title(StackKind kind) { return rowOf(kind).title; }

std::optional<StackKind> language(StackKind kind) { return rowOf(kind).language; }

std::size_t StackChipHash::operator()(const StackChip& chip) const {
  const std::hash<std::string_view> hash;
  std::size_t seed = hash(rawValue(chip.kind));
  for (const std::string* part : {&chip.folder, &chip.evidence}) {
    seed ^= hash(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

void to_json(json& value, const StackKind& kind) { value = std::string(rawValue(kind)); }

void from_json(const json& value, StackKind& kind) {
  kind = decodeRaw(value, "stack kind", stackKindFromRaw);
}

void to_json(json& value, const StackChip& chip) {
  value = json{{"kind", chip.kind}, {"folder", chip.folder}, {"evidence", chip.evidence}};
}

void from_json(const json& value, StackChip& chip) {
  chip.kind = getRequired<StackKind>(value, "kind");
  chip.folder = getRequired<std::string>(value, "folder");
  chip.evidence = getRequired<std::string>(value, "evidence");
}

std::string_view rawValue(PackageManager manager) {
  return packageManagerRaws[static_cast<std::size_t>(manager)];
}

std::optional<PackageManager> packageManagerFromRaw(std::string_view text) {
  return fromRaw<PackageManager>(packageManagerRaws, text);
}

std::string runPrefix(PackageManager manager, std::string_view script) {
  switch (manager) {
    case PackageManager::npm:
      return "npm run " + std::string(script);
    case PackageManager::pnpm:
      return "pnpm " + std::string(script);
    case PackageManager::yarn:
      return "yarn " + std::string(script);
    case PackageManager::bun:
      return "bun run " + std::string(script);
  }
  return "npm run " + std::string(script);
}

void to_json(json& value, const PackageManager& manager) { value = std::string(rawValue(manager)); }

void from_json(const json& value, PackageManager& manager) {
  manager = decodeRaw(value, "package manager", packageManagerFromRaw);
}

std::string_view rawValue(PythonRunner runner) {
  return pythonRunnerRaws[static_cast<std::size_t>(runner)];
}

std::optional<PythonRunner> pythonRunnerFromRaw(std::string_view text) {
  return fromRaw<PythonRunner>(pythonRunnerRaws, text);
}

std::string_view pythonCommand(PythonRunner runner) {
  switch (runner) {
    case PythonRunner::plain:
      return "python3";
    case PythonRunner::uv:
      return "uv run python";
    case PythonRunner::poetry:
      return "poetry run python";
    case PythonRunner::venv:
      return ".venv/bin/python";
  }
  return "python3";
}

std::string toolCommand(PythonRunner runner, std::string_view tool, std::string_view folder) {
  const std::string command(tool);
  const std::string where(folder);
  switch (runner) {
    case PythonRunner::plain:
      return command;
    case PythonRunner::uv:
      return "uv run --project " + where + " " + command;
    case PythonRunner::poetry:
      return "poetry -C " + where + " run " + command;
    case PythonRunner::venv:
      return where + "/.venv/bin/" + command;
  }
  return command;
}

void to_json(json& value, const PythonRunner& runner) { value = std::string(rawValue(runner)); }

void from_json(const json& value, PythonRunner& runner) {
  runner = decodeRaw(value, "Python runner", pythonRunnerFromRaw);
}

std::string_view rawValue(JavaBuildTool tool) {
  return javaBuildToolRaws[static_cast<std::size_t>(tool)];
}

std::optional<JavaBuildTool> javaBuildToolFromRaw(std::string_view text) {
  return fromRaw<JavaBuildTool>(javaBuildToolRaws, text);
}

void to_json(json& value, const JavaBuildTool& tool) { value = std::string(rawValue(tool)); }

void from_json(const json& value, JavaBuildTool& tool) {
  tool = decodeRaw(value, "Java build tool", javaBuildToolFromRaw);
}

}  // namespace pierwick
