#include "core/detect/project_scan.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/base/text_trim.h"
#include "core/detect/detect_pattern.h"
#include "core/detect/disk_file_source.h"
#include "core/detect/json_object.h"

namespace pierwick {
namespace {

// The subfolder listings of one scan. Each workspace pattern checks its path's ancestors again,
// so a folder is listed once per scan, not once per question.
class SubdirectoryMemo {
public:
  explicit SubdirectoryMemo(const ProjectFileSource& source) : source_(source) {}

  const ProjectFileSource& source() const { return source_; }

  const std::vector<std::string>& of(std::string_view folder) {
    const std::string key = normalizedPath(folder);
    auto found = listings_.find(key);
    if (found == listings_.end()) {
      found = listings_.emplace(key, StackDetector::subdirectories(key, source_)).first;
    }
    return found->second;
  }

private:
  const ProjectFileSource& source_;
  std::map<std::string, std::vector<std::string>, std::less<>> listings_;
};

bool isPlainFolderPath(std::string_view path, SubdirectoryMemo& memo) {
  std::string parent;
  bool anyPiece = false;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) {
      anyPiece = true;
      if (piece.find_first_of("*?[]{}!") != std::string_view::npos) {
        return false;
      }
      const std::vector<std::string>& names = memo.of(parent);
      if (std::find(names.begin(), names.end(), piece) == names.end()) {
        return false;
      }
      parent = joinPath(parent, piece);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    path.remove_prefix(slash + 1);
  }
  return anyPiece;
}

std::vector<std::string> workspaceFolders(SubdirectoryMemo& memo) {
  std::vector<std::string> folders;
  for (const std::string& written : pnpmWorkspacePackages(memo.source())) {
    std::string_view pattern = trimSpaces(written);
    if (pattern.starts_with("./")) {
      pattern.remove_prefix(2);
    }
    while (pattern.ends_with('/')) {
      pattern.remove_suffix(1);
    }
    if (pattern.ends_with("/*") || pattern.ends_with("/**")) {
      const std::string_view base = pattern.substr(0, pattern.rfind('/'));
      if (isPlainFolderPath(base, memo)) {
        for (const std::string& name : memo.of(base)) {
          folders.push_back(std::string(base) + "/" + name);
        }
      }
    } else if (isPlainFolderPath(pattern, memo)) {
      folders.emplace_back(pattern);
    }
  }
  return folders;
}

// The project path's pieces but the last, empty pieces dropped, joined with "/".
std::string folderOfProject(std::string_view project) {
  std::vector<std::string_view> pieces;
  while (!project.empty()) {
    const std::size_t slash = project.find('/');
    if (slash != 0) {
      pieces.push_back(project.substr(0, slash));
    }
    if (slash == std::string_view::npos) {
      break;
    }
    project.remove_prefix(slash + 1);
  }
  std::string folder;
  for (std::size_t index = 0; index + 1 < pieces.size(); ++index) {
    folder += (index > 0 ? "/" : "") + std::string(pieces[index]);
  }
  return folder;
}

std::vector<std::string> dotnetSolutionFolders(SubdirectoryMemo& memo) {
  static const DetectPattern classicProject(
      R"re((?m)^Project\("[^"]*"\)\s*=\s*"[^"]*",\s*"([^"]+\.(?:cs|fs)proj)")re");
  static const DetectPattern xmlProject(R"re(<Project\s+Path="([^"]+\.(?:cs|fs)proj)")re");
  const std::set<std::string, std::less<>> extensions = {"sln", "slnx"};
  const std::vector<std::string> solutions =
      StackDetector::filesWithExtensions(extensions, DetectionFiles{memo.source(), "."});
  if (solutions.empty()) {
    return {};
  }
  const std::string text =
      memo.source().readText(solutions.front(), detectionReadLimit).value_or("");
  std::vector<std::string> projects = classicProject.allMatches(text, 1);
  const std::vector<std::string> xmlProjects = xmlProject.allMatches(text, 1);
  projects.insert(projects.end(), xmlProjects.begin(), xmlProjects.end());

  std::vector<std::string> folders;
  for (std::string project : projects) {
    std::replace(project.begin(), project.end(), '\\', '/');
    std::string folder = folderOfProject(project);
    if (!folder.empty() && isPlainFolderPath(folder, memo) &&
        std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
  }
  return folders;
}

// The items of pnpm-workspace.yaml's "packages" list, read line by line as pnpm's own files are
// written; an inline list is not read.
void addPnpmPackages(std::string_view text, std::vector<std::string>& patterns) {
  static const DetectPattern item(R"re(^\s*-\s*["']?([^"'#]+?)["']?\s*(?:#.*)?$)re");
  bool inPackages = false;
  for (const std::string_view line : splitLines(text)) {
    const bool indented = trimSpaces(line).data() != line.data() || line.starts_with('-');
    if (!indented) {
      inPackages = line.starts_with("packages:");
    } else if (inPackages) {
      if (const auto match = item.firstMatch(line)) {
        patterns.push_back((*match)[1]);
      }
    }
  }
}

void addPackageJsonWorkspaces(std::string_view text, std::vector<std::string>& patterns) {
  const std::optional<nlohmann::json> manifest = StackDetector::jsonObject(text);
  if (!manifest) {
    return;
  }
  const auto workspaces = manifest->find("workspaces");
  if (workspaces == manifest->end()) {
    return;
  }
  const nlohmann::json* list = nullptr;
  if (workspaces->is_array()) {
    list = &*workspaces;
  } else if (workspaces->is_object()) {
    const auto packages = workspaces->find("packages");
    if (packages != workspaces->end() && packages->is_array()) {
      list = &*packages;
    }
  }
  if (list == nullptr) {
    return;
  }
  for (const nlohmann::json& element : *list) {
    if (element.is_string()) {
      patterns.push_back(element.get<std::string>());
    }
  }
}

}  // namespace

std::vector<std::string> pnpmWorkspacePackages(const ProjectFileSource& source) {
  std::vector<std::string> patterns;
  if (const auto text = source.readText("pnpm-workspace.yaml", detectionReadLimit)) {
    addPnpmPackages(*text, patterns);
  }
  if (const auto text = source.readText("package.json", detectionReadLimit)) {
    addPackageJsonWorkspaces(*text, patterns);
  }
  return patterns;
}

StackDetection scanProject(const ProjectFileSource& source) {
  SubdirectoryMemo memo(source);
  std::vector<std::string> candidates = memo.of("");
  for (std::vector<std::string> more : {workspaceFolders(memo), dotnetSolutionFolders(memo)}) {
    candidates.insert(candidates.end(), std::make_move_iterator(more.begin()),
                      std::make_move_iterator(more.end()));
  }
  std::vector<std::string> examined = {"."};
  std::unordered_set<std::string_view> seen;
  for (const std::string& candidate : candidates) {
    if (examined.size() > scannedFolderLimit) {
      break;
    }
    if (seen.insert(candidate).second) {
      examined.push_back(candidate);
    }
  }
  std::vector<FolderFacts> kept;
  for (const std::string& folder : examined) {
    FolderFacts facts = StackDetector::folderFacts(source, folder);
    if (!facts.isEmpty()) {
      kept.push_back(std::move(facts));
    }
  }
  return StackDetection(std::move(kept));
}

namespace StackDetector {

StackDetection detectFolder(const std::filesystem::path& folder) {
  const DiskFileSource source(folder);
  return scanProject(source);
}

std::vector<std::string> workspaceFolders(const ProjectFileSource& source) {
  SubdirectoryMemo memo(source);
  return pierwick::workspaceFolders(memo);
}

bool isPlainFolderPath(std::string_view path, const ProjectFileSource& source) {
  SubdirectoryMemo memo(source);
  return pierwick::isPlainFolderPath(path, memo);
}

std::vector<std::string> dotnetSolutionFolders(const ProjectFileSource& source) {
  SubdirectoryMemo memo(source);
  return pierwick::dotnetSolutionFolders(memo);
}

FolderFacts folderFacts(const ProjectFileSource& source, std::string_view folder) {
  const DetectionFiles files{source, std::string(folder)};
  FolderFacts facts;
  facts.path = std::string(folder);
  facts.procfile = procfileFacts(files);
  facts.node = nodeFacts(files);
  facts.python = pythonFacts(files);
  facts.go = goFacts(files);
  facts.ruby = rubyFacts(files);
  facts.rust = rustFacts(files);
  facts.java = javaFacts(files);
  facts.php = phpFacts(files);
  facts.elixir = elixirFacts(files);
  facts.dotnet = dotnetFacts(files);
  facts.compose = composeFacts(files);
  if (const std::string dockerfile = files.path("Dockerfile"); source.exists(dockerfile)) {
    facts.dockerfile = dockerfile;
  }
  return facts;
}

}  // namespace StackDetector
}  // namespace pierwick
