// The project scan: which folders of a project to examine (the root, its subfolders, the
// workspace packages and the projects of a .NET solution, at most 65 in all), the facts of each,
// and the chips. It reads only through the file source and never walks the tree: every listing
// keeps at most 64 subfolders and only one level is listed for a workspace glob, so a project
// with huge dependency folders costs no more than one without. It blocks on the source's I/O;
// callers on actors run it on the BlockingPool. It never fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/detect/folder_facts.h"

namespace pierwick {

// The folders examined besides the root.
inline constexpr std::size_t scannedFolderLimit = 64;

StackDetection scanProject(const ProjectFileSource& source);

// The workspace package patterns of the project root, in file order: those of
// pnpm-workspace.yaml, then those of package.json's "workspaces".
std::vector<std::string> pnpmWorkspacePackages(const ProjectFileSource& source);

namespace StackDetector {

// scanProject over the folder on disk.
StackDetection detectFolder(const std::filesystem::path& folder);

// The folders the workspace patterns name: a literal folder, or the subfolders of a "dir/*" or
// "dir/**" (one level either way). Negations and other wildcards name nothing.
std::vector<std::string> workspaceFolders(const ProjectFileSource& source);
// Every component of `path` is among the subfolders a listing of its parent keeps, and holds no
// wildcard: no "..", hidden, skipped or linked folder passes.
bool isPlainFolderPath(std::string_view path, const ProjectFileSource& source);
// The folders of the projects that the root's first solution file (.sln or .slnx) lists.
std::vector<std::string> dotnetSolutionFolders(const ProjectFileSource& source);
FolderFacts folderFacts(const ProjectFileSource& source, std::string_view folder);

}  // namespace StackDetector
}  // namespace pierwick
