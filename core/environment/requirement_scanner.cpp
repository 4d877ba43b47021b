#include "core/environment/requirement_scanner.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/base/text_trim.h"
#include "core/base/utf8.h"

namespace pierwick {
namespace {

// The tool names .tool-versions and mise files use.
std::optional<EnvTool> toolOfName(std::string_view name) {
  if (name == "nodejs" || name == "node") {
    return EnvTool::node;
  }
  if (name == "python") {
    return EnvTool::python;
  }
  if (name == "ruby") {
    return EnvTool::ruby;
  }
  return std::nullopt;
}

bool isQuote(char character) { return character == '"' || character == '\''; }

// The run after a quote up to the next quote of either kind, when `text` starts with a quote and
// such a closing quote follows.
std::optional<std::string_view> quotedRunAt(std::string_view text) {
  if (text.empty() || !isQuote(text.front())) {
    return std::nullopt;
  }
  const std::size_t close = text.find_first_of("\"'", 1);
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  return text.substr(1, close - 1);
}

std::string_view skipBlanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

ToolRequirement requirement(EnvTool tool, VersionSpec spec, const std::string& path,
                            std::optional<int> line, std::string_view raw) {
  return ToolRequirement{tool, std::move(spec), path, line, std::string(raw)};
}

std::vector<ToolRequirement> singleValue(EnvTool tool, std::string_view text,
                                         const std::string& path) {
  const auto lines = RequirementScanner::contentLines(text);
  if (lines.empty()) {
    return {};
  }
  const std::vector<std::string_view> tokens = whitespaceTokens(lines.front().second);
  if (tokens.empty()) {
    return {};
  }
  const std::string_view token = tokens.front();
  return {requirement(tool, VersionSpec::parseVersionFile(token), path, std::nullopt, token)};
}

std::vector<ToolRequirement> toolVersions(std::string_view text, const std::string& path) {
  std::vector<ToolRequirement> found;
  for (const auto& [number, line] : RequirementScanner::contentLines(text)) {
    const std::vector<std::string_view> tokens = whitespaceTokens(line);
    const std::optional<EnvTool> tool = tokens.size() >= 2 ? toolOfName(tokens[0]) : std::nullopt;
    if (tool) {
      found.push_back(
          requirement(*tool, VersionSpec::parseVersionFile(tokens[1]), path, number, tokens[1]));
    }
  }
  return found;
}

std::vector<ToolRequirement> miseTools(std::string_view text, const std::string& path) {
  std::vector<ToolRequirement> found;
  bool inTools = false;
  for (const auto& [number, line] : RequirementScanner::contentLines(text)) {
    if (line.starts_with('[')) {
      inTools = line == "[tools]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inTools || equals == std::string_view::npos) {
      continue;
    }
    std::string_view key = trimSpaces(line.substr(0, equals));
    while (!key.empty() && isQuote(key.front())) {
      key.remove_prefix(1);
    }
    while (!key.empty() && isQuote(key.back())) {
      key.remove_suffix(1);
    }
    const std::optional<EnvTool> tool = toolOfName(key);
    const std::string_view value = line.substr(equals + 1);
    const std::size_t open = value.find_first_of("\"'");
    const std::optional<std::string_view> quoted =
        open == std::string_view::npos ? std::nullopt : quotedRunAt(value.substr(open));
    if (tool && quoted) {
      found.push_back(
          requirement(*tool, VersionSpec::parseVersionFile(*quoted), path, number, *quoted));
    }
  }
  return found;
}

std::vector<ToolRequirement> packageJSON(std::string_view text, const std::string& path) {
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return {};
  }
  std::vector<ToolRequirement> found;
  const auto engines = document.find("engines");
  if (engines != document.end() && engines->is_object()) {
    for (const EnvTool tool : {EnvTool::node, EnvTool::npm, EnvTool::pnpm, EnvTool::yarn}) {
      const auto entry = engines->find(std::string(rawValue(tool)));
      if (entry != engines->end() && entry->is_string()) {
        const std::string& range = entry->get_ref<const std::string&>();
        found.push_back(
            requirement(tool, VersionSpec::parseNpmRange(range), path, std::nullopt, range));
      }
    }
  }
  const auto manager = document.find("packageManager");
  if (manager == document.end() || !manager->is_string()) {
    return found;
  }
  const std::string& value = manager->get_ref<const std::string&>();
  const std::size_t at = value.rfind('@');
  if (at == std::string::npos || at == 0) {
    return found;
  }
  const std::string_view name = std::string_view(value).substr(0, at);
  const std::optional<EnvTool> tool = envToolFromRaw(name);
  if (!tool || (*tool != EnvTool::npm && *tool != EnvTool::pnpm && *tool != EnvTool::yarn)) {
    return found;
  }
  const std::string_view version = std::string_view(value).substr(at + 1);
  const std::string raw = fmt::format("{}@{}", name, version.substr(0, version.find('+')));
  std::optional<ToolVersion> pinned = ToolVersion::parseExact(version);
  VersionSpec spec =
      pinned ? VersionSpec::check(
                   {{VersionComparator{VersionComparator::Op::prefix, std::move(*pinned)}}})
             : VersionSpec::unchecked(value + " isn't a version");
  found.push_back(requirement(*tool, std::move(spec), path, std::nullopt, raw));
  return found;
}

std::vector<ToolRequirement> pyproject(std::string_view text, const std::string& path) {
  constexpr std::string_view key = "requires-python";
  for (const auto& [number, line] : RequirementScanner::contentLines(text)) {
    if (!line.starts_with(key)) {
      continue;
    }
    std::string_view rest = skipBlanks(line.substr(key.size()));
    if (!rest.starts_with('=')) {
      continue;
    }
    rest = skipBlanks(rest.substr(1));
    const std::optional<std::string_view> quoted = quotedRunAt(rest);
    // The quoted value must end the line.
    if (quoted && quoted->size() + 2 == rest.size()) {
      return {requirement(EnvTool::python, VersionSpec::parsePythonSpecifier(*quoted), path, number,
                          *quoted)};
    }
  }
  return {};
}

std::vector<ToolRequirement> gemfile(std::string_view text, const std::string& path) {
  for (const auto& [number, line] : RequirementScanner::contentLines(text)) {
    if (!line.starts_with("ruby")) {
      continue;
    }
    std::string_view rest = skipBlanks(line.substr(4));
    if (rest.starts_with('(')) {
      rest = skipBlanks(rest.substr(1));
    }
    const std::optional<std::string_view> quoted = quotedRunAt(rest);
    if (quoted && !quoted->empty()) {
      return {requirement(EnvTool::ruby, VersionSpec::parseGemRequirement(*quoted), path, number,
                          *quoted)};
    }
  }
  return {};
}

}  // namespace

std::string ToolRequirement::location() const {
  return line ? fmt::format("{}:{}", source, *line) : source;
}

std::vector<EnvTool> ScannedRequirements::tools() const {
  std::set<EnvTool> distinct;
  for (const ToolRequirement& requirement : requirements) {
    distinct.insert(requirement.tool);
  }
  return {distinct.begin(), distinct.end()};
}

void to_json(json& value, const ToolRequirement& requirement) {
  value = json{{"tool", requirement.tool},
               {"spec", requirement.spec},
               {"source", requirement.source},
               {"raw", requirement.raw}};
  putOptional(value, "line", requirement.line);
}

void from_json(const json& value, ToolRequirement& requirement) {
  requirement.tool = getRequired<EnvTool>(value, "tool");
  requirement.spec = getRequired<VersionSpec>(value, "spec");
  requirement.source = getRequired<std::string>(value, "source");
  requirement.line = getOptional<int>(value, "line");
  requirement.raw = getRequired<std::string>(value, "raw");
}

namespace RequirementScanner {

const std::array<std::string_view, 10>& fileNames() {
  static constexpr std::array<std::string_view, 10> names{
      ".nvmrc",       ".node-version",   ".tool-versions", "mise.toml",     ".mise.toml",
      "package.json", ".python-version", "pyproject.toml", ".ruby-version", "Gemfile"};
  return names;
}

std::vector<std::string> searchFolders(std::string_view folder) {
  if (folder.starts_with('/') || folder.starts_with("..")) {
    return {std::string(folder)};
  }
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string_view::npos) {
      slash = folder.size();
    }
    const std::string_view piece = folder.substr(start, slash - start);
    if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    start = slash + 1;
  }
  std::vector<std::string> folders;
  for (std::size_t count = pieces.size(); count > 0; --count) {
    folders.push_back(fmt::format("{}", fmt::join(pieces.begin(), pieces.begin() + count, "/")));
  }
  folders.emplace_back(".");
  return folders;
}

std::optional<std::string> locate(std::string_view name, const ProjectFiles& files,
                                  std::string_view folder) {
  for (const std::string& candidateFolder : searchFolders(folder)) {
    std::string candidate =
        candidateFolder == "." ? std::string(name) : fmt::format("{}/{}", candidateFolder, name);
    if (files.exists(candidate, true)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> readText(const std::string& path, const ProjectFiles& files) {
  std::expected<std::string, RegularFileReadError> text = files.read(path, maxFileBytes);
  if (!text || !isValidUTF8(*text)) {
    return std::nullopt;
  }
  return std::move(*text);
}

std::vector<ToolRequirement> parse(std::string_view name, std::string_view text,
                                   const std::string& path) {
  if (name == ".nvmrc" || name == ".node-version") {
    return singleValue(EnvTool::node, text, path);
  }
  if (name == ".python-version") {
    return singleValue(EnvTool::python, text, path);
  }
  if (name == ".ruby-version") {
    return singleValue(EnvTool::ruby, text, path);
  }
  if (name == ".tool-versions") {
    return toolVersions(text, path);
  }
  if (name == "mise.toml" || name == ".mise.toml") {
    return miseTools(text, path);
  }
  if (name == "package.json") {
    return packageJSON(text, path);
  }
  if (name == "pyproject.toml") {
    return pyproject(text, path);
  }
  if (name == "Gemfile") {
    return gemfile(text, path);
  }
  return {};
}

std::vector<std::pair<int, std::string_view>> contentLines(std::string_view text) {
  std::vector<std::pair<int, std::string_view>> lines;
  int number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    ++number;
    std::string_view line = text.substr(start, end - start);
    line = trimmedOfBreaks(line.substr(0, line.find('#')));
    if (!line.empty()) {
      lines.emplace_back(number, line);
    }
    start = end + 1;
  }
  return lines;
}

ScannedRequirements scan(const ProjectFiles& files, std::string_view folder) {
  ScannedRequirements scanned;
  for (const std::string_view name : fileNames()) {
    const std::optional<std::string> path = locate(name, files, folder);
    if (!path) {
      continue;
    }
    const std::optional<std::string> text = readText(*path, files);
    if (!text) {
      continue;
    }
    std::vector<ToolRequirement> found = parse(name, *text, *path);
    scanned.files.push_back(*path);
    scanned.requirements.insert(scanned.requirements.end(), std::make_move_iterator(found.begin()),
                                std::make_move_iterator(found.end()));
  }
  return scanned;
}

}  // namespace RequirementScanner
}  // namespace pierwick
