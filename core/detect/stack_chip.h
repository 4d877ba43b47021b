// The vocabulary of stack detection: the kinds of technology a project folder can show, the chip
// that names one kind in one folder with the file that shows it, and the small enumerations the
// language readers and start commands share.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_fwd.h"

namespace pierwick {

enum class StackKind {
  node,
  nextjs,
  vite,
  nuxt,
  astro,
  sveltekit,
  remix,
  reactRouter,
  nestjs,
  express,
  python,
  fastapi,
  django,
  flask,
  go,
  ruby,
  rails,
  rust,
  java,
  kotlin,
  spring,
  quarkus,
  micronaut,
  php,
  laravel,
  elixir,
  phoenix,
  dotnet,
  aspnet,
  compose,
  docker,
  procfile,
};

inline constexpr std::size_t stackKindCount = 32;

// Every kind in declaration order, which is also the order chips and filters list them in.
const std::array<StackKind, stackKindCount>& allStackKinds();
// The case name, exactly as written above: the stored and JSON form.
std::string_view rawValue(StackKind kind);
std::optional<StackKind> stackKindFromRaw(std::string_view text);
// The text shown on a chip: "Next.js", "ASP.NET Core"...
std::string_view title(StackKind kind);
// The language a framework belongs to (nextjs → node); nothing for the others.
std::optional<StackKind> language(StackKind kind);

// One detected technology of one folder. `folder` is relative to the project root ("." for the
// root); `evidence` is the project-relative path of the file that shows it.
struct StackChip {
  StackKind kind = StackKind::node;
  std::string folder;
  std::string evidence;

  bool operator==(const StackChip&) const = default;
};

struct StackChipHash {
  std::size_t operator()(const StackChip& chip) const;
};

void to_json(json& value, const StackKind& kind);
void from_json(const json& value, StackKind& kind);
void to_json(json& value, const StackChip& chip);
void from_json(const json& value, StackChip& chip);

enum class PackageManager { npm, pnpm, yarn, bun };

std::string_view rawValue(PackageManager manager);
std::optional<PackageManager> packageManagerFromRaw(std::string_view text);
// The command that runs the package script `script`: "npm run start", "pnpm start"...
std::string runPrefix(PackageManager manager, std::string_view script);

void to_json(json& value, const PackageManager& manager);
void from_json(const json& value, PackageManager& manager);

enum class PythonRunner { plain, uv, poetry, venv };

std::string_view rawValue(PythonRunner runner);
std::optional<PythonRunner> pythonRunnerFromRaw(std::string_view text);
// The command that starts the interpreter: "python3", "uv run python"...
std::string_view pythonCommand(PythonRunner runner);
// `tool` (a command with its arguments) run under the runner for `folder`; the folder is
// inserted as it stands.
std::string toolCommand(PythonRunner runner, std::string_view tool, std::string_view folder);

void to_json(json& value, const PythonRunner& runner);
void from_json(const json& value, PythonRunner& runner);

enum class JavaBuildTool { maven, gradle };

std::string_view rawValue(JavaBuildTool tool);
std::optional<JavaBuildTool> javaBuildToolFromRaw(std::string_view text);

void to_json(json& value, const JavaBuildTool& tool);
void from_json(const json& value, JavaBuildTool& tool);

}  // namespace pierwick
