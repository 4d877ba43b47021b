#include "core/environment/env_template_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/environment/dotenv_keys.h"

namespace pierwick {
namespace {

std::string lastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

// Quotes and backslashes inside are escaped, so distinct results never read alike.
std::string quotedText(std::string_view text) {
  std::string out = "\"";
  for (const char character : text) {
    if (character == '"' || character == '\\') {
      out.push_back('\\');
    }
    out.push_back(character);
  }
  out.push_back('"');
  return out;
}

std::string plural(std::size_t count, std::string_view word) {
  return fmt::format("{} {}{}", count, word, count == 1 ? "" : "s");
}

}  // namespace

void to_json(json& value, const EnvFileTarget& target) {
  value = json{{"path", target.path}, {"configKeys", target.configKeys}};
}

void from_json(const json& value, EnvFileTarget& target) {
  target.path = getRequired<std::string>(value, "path");
  target.configKeys = getRequired<std::set<std::string>>(value, "configKeys");
}

std::string hashText(const EnvTemplateResult& result) {
  if (const auto* missing = std::get_if<MissingEnvFile>(&result)) {
    return fmt::format("missingEnvFile(template: {}, keyCount: {})",
                       quotedText(missing->templatePath), missing->keyCount);
  }
  if (const auto* checked = std::get_if<CheckedEnvFile>(&result)) {
    std::vector<std::string> names;
    for (const std::string& name : checked->missing) {
      names.push_back(quotedText(name));
    }
    return fmt::format("checked(template: {}, missing: [{}])", quotedText(checked->templatePath),
                       fmt::join(names, ", "));
  }
  if (const auto* unreadable = std::get_if<UnreadableEnvFile>(&result)) {
    return fmt::format("unreadable(template: {}, file: {}, reason: {})",
                       quotedText(unreadable->templatePath), quotedText(unreadable->file),
                       quotedText(unreadable->reason));
  }
  return "noTemplate";
}

namespace EnvTemplateCheck {

std::string folderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::vector<std::string> templateCandidates(std::string_view envFile) {
  const std::string folder = folderOf(envFile);
  std::vector<std::string> all;
  for (const std::string_view suffix : suffixes) {
    all.push_back(fmt::format("{}.{}", envFile, suffix));
  }
  for (const std::string_view suffix : suffixes) {
    all.push_back(folder == "." ? fmt::format(".env.{}", suffix)
                                : fmt::format("{}/.env.{}", folder == "/" ? "" : folder, suffix));
  }
  std::vector<std::string> candidates;
  for (std::string& candidate : all) {
    if (candidate != envFile &&
        std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

std::optional<std::string> findTemplate(std::string_view envFile, const ProjectFiles& files) {
  for (std::string& candidate : templateCandidates(envFile)) {
    if (files.exists(candidate)) {
      return std::move(candidate);
    }
  }
  return std::nullopt;
}

EnvTemplateResult check(const std::string& envFile, const ProjectFiles& files,
                        const std::set<std::string>& configKeys) {
  const std::optional<std::string> found = findTemplate(envFile, files);
  if (!found) {
    return NoTemplate{};
  }
  const auto templateKeys = DotenvKeys::keysAt(*found, files);
  if (!templateKeys) {
    return UnreadableEnvFile{*found, *found,
                             std::string(DotenvKeys::reasonText(templateKeys.error()))};
  }
  const auto envKeys = DotenvKeys::keysAt(envFile, files);
  if (!envKeys) {
    if (envKeys.error() == DotenvKeys::ReadError::missing) {
      return MissingEnvFile{*found, static_cast<int>(templateKeys->size())};
    }
    return UnreadableEnvFile{*found, envFile, std::string(DotenvKeys::reasonText(envKeys.error()))};
  }
  std::vector<std::string> missing;
  for (const std::string& name : *templateKeys) {
    if (!configKeys.contains(name) &&
        std::find(envKeys->begin(), envKeys->end(), name) == envKeys->end()) {
      missing.push_back(name);
    }
  }
  return CheckedEnvFile{*found, std::move(missing)};
}

std::optional<HealthRow> row(const std::string& envFile, const EnvTemplateResult& result) {
  if (std::holds_alternative<NoTemplate>(result)) {
    return std::nullopt;
  }
  HealthRow made;
  made.id = "envKeys:" + envFile;
  made.kind = HealthRowKind::envKeys;
  made.folder = folderOf(envFile);
  made.source = envFile;
  if (const auto* missing = std::get_if<MissingEnvFile>(&result)) {
    made.status = HealthStatus::warn;
    made.title = fmt::format("No {} — {} lists {}", envFile, lastComponent(missing->templatePath),
                             plural(static_cast<std::size_t>(missing->keyCount), "key"));
    made.action = CreateEnvFromTemplate{missing->templatePath, envFile};
  } else if (const auto* checked = std::get_if<CheckedEnvFile>(&result)) {
    if (checked->missing.empty()) {
      made.status = HealthStatus::pass;
      made.title =
          fmt::format("{} has every key in {}", envFile, lastComponent(checked->templatePath));
    } else {
      made.status = HealthStatus::warn;
      made.title = fmt::format("{} missing in {}", plural(checked->missing.size(), "key"), envFile);
      made.detail = fmt::format("{}", fmt::join(checked->missing, ", "));
    }
  } else {
    const auto& unreadable = std::get<UnreadableEnvFile>(result);
    made.status = HealthStatus::unchecked;
    made.title = fmt::format("{} is {}", unreadable.file, unreadable.reason);
  }
  return made;
}

}  // namespace EnvTemplateCheck
}  // namespace pierwick
