// EnvTemplateCheck: an env file (.env and kin) against the template committed beside it
// (.env.example and kin): the names the template lists that neither the env file nor the app's
// configuration provides, and the report row that says so.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/environment/environment_report.h"
#include "core/environment/project_files.h"

namespace pierwick {

// One env file to check, and the names the app's configuration already provides for it.
struct EnvFileTarget {
  std::string path;  // relative to the project folder, or absolute outside it
  std::set<std::string> configKeys;
  bool operator==(const EnvFileTarget&) const = default;
};

void to_json(json& value, const EnvFileTarget& target);
void from_json(const json& value, EnvFileTarget& target);

struct MissingEnvFile {
  std::string templatePath;
  int keyCount = 0;
  bool operator==(const MissingEnvFile&) const = default;
};
struct CheckedEnvFile {
  std::string templatePath;
  std::vector<std::string> missing;  // in template order
  bool operator==(const CheckedEnvFile&) const = default;
};
struct UnreadableEnvFile {
  std::string templatePath;
  std::string file;  // the template or the env file, whichever failed
  std::string reason;
  bool operator==(const UnreadableEnvFile&) const = default;
};
struct NoTemplate {
  bool operator==(const NoTemplate&) const = default;
};
using EnvTemplateResult =
    std::variant<MissingEnvFile, CheckedEnvFile, UnreadableEnvFile, NoTemplate>;

// A fixed text of a result, for hashing: the case name and its values.
std::string hashText(const EnvTemplateResult& result);

namespace EnvTemplateCheck {

inline constexpr std::array<std::string_view, 4> suffixes{"example", "sample", "template", "dist"};

// The folder part of an env file path: "." without a "/", "/" for a file at the root.
std::string folderOf(std::string_view path);
std::vector<std::string> templateCandidates(std::string_view envFile);
std::optional<std::string> findTemplate(std::string_view envFile, const ProjectFiles& files);
EnvTemplateResult check(const std::string& envFile, const ProjectFiles& files,
                        const std::set<std::string>& configKeys);
// None for NoTemplate.
std::optional<HealthRow> row(const std::string& envFile, const EnvTemplateResult& result);

}  // namespace EnvTemplateCheck
}  // namespace pierwick
