// The scan decides which folders of a project are looked at and in what order; the proposal and
// the app's stack follow from it. Faults worth catching: a folder examined twice or out of order,
// a workspace glob or solution entry that leads into a skipped, hidden or linked folder, the
// 64-folder cut applied before repeats are dropped, and detections that differ between the disk
// and memory sources of one tree.
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/detect/disk_file_source.h"
#include "core/detect/memory_file_source.h"
#include "core/detect/project_scan.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const fs::path corpus = fs::path(PIERWICK_DETECT_TESTDATA) / "projects";

std::vector<std::string> folderPaths(const StackDetection& detection) {
  std::vector<std::string> paths;
  for (const FolderFacts& folder : detection.folders) {
    paths.push_back(folder.path);
  }
  return paths;
}

std::vector<std::string> scannedFolders(const Files& files) {
  return folderPaths(scanProject(MemoryFileSource(files)));
}

std::string textOf(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// The same tree held in memory, links included.
MemoryFileSource memoryCopyOf(const fs::path& root) {
  Files files;
  std::set<std::string> links;
  for (auto item = fs::recursive_directory_iterator(root);
       item != fs::recursive_directory_iterator(); ++item) {
    const std::string relative = fs::relative(item->path(), root).string();
    if (item->is_symlink()) {
      links.insert(relative);
    } else if (item->is_regular_file()) {
      files[relative] = textOf(item->path());
    }
  }
  return MemoryFileSource(files, {}, {}, links);
}

TEST(ScanProject, CorpusMatchesItsGoldensOnDiskAndInMemory) {
  std::map<std::string, StackDetection> detections;
  for (const auto& project : fs::directory_iterator(corpus)) {
    const std::string name = project.path().filename().string();
    SCOPED_TRACE(name);
    const StackDetection onDisk = StackDetector::detectFolder(project.path());
    EXPECT_EQ(onDisk, scanProject(memoryCopyOf(project.path())));
    const json golden = json::parse(textOf(corpus.parent_path() / "goldens" / (name + ".json")));
    EXPECT_EQ(folderPaths(onDisk), golden.at("folders").get<std::vector<std::string>>());
    EXPECT_EQ(onDisk.chips, golden.at("chips").get<std::vector<StackChip>>());
    detections.emplace(name, onDisk);
  }
  ASSERT_EQ(detections.size(), 15u);

  // The three shapes of one monorepo differ only in their lock files.
  EXPECT_EQ(detections.at("monorepo-yarn").chips, detections.at("monorepo-pnpm").chips);
  EXPECT_EQ(detections.at("monorepo-npm").chips, detections.at("monorepo-pnpm").chips);
  EXPECT_EQ(detections.at("monorepo-yarn").folders.at(2).node->packageManager,
            PackageManager::yarn);
  EXPECT_EQ(detections.at("monorepo-pnpm").folders.at(2).node->packageManager,
            PackageManager::pnpm);

  const FolderFacts& fastapi = detections.at("fastapi-uv").folders.at(0);
  EXPECT_EQ(fastapi.python->appObject, "app.main:app");
  EXPECT_EQ(fastapi.python->runner, PythonRunner::uv);
  EXPECT_EQ(detections.at("go-cmd").folders.at(0).go->mainPackage, "./cmd/server");
  EXPECT_EQ(detections.at("python-procfile").folders.at(0).procfile->entries.size(), 2u);

  const ComposeFacts& anchors = *detections.at("django-compose-anchors").folders.at(0).compose;
  ASSERT_EQ(anchors.services.size(), 3u);
  EXPECT_EQ(anchors.services[0].image, "postgres:16");
  EXPECT_EQ(anchors.services[0].publishedPorts(), std::vector<int>{5432});
  EXPECT_EQ(anchors.services[2].buildContext, ".");
  EXPECT_EQ(anchors.services[2].envFiles, std::vector<std::string>{".env"});
  const ComposeFacts& rails = *detections.at("rails-compose").folders.at(0).compose;
  ASSERT_EQ(rails.services.size(), 3u);
  EXPECT_EQ(rails.services[2].dependsOn, (std::vector<std::string>{"db", "redis"}));
}

TEST(ScanProject, ExaminesTheRootItsSubfoldersAndNothingSkipped) {
  EXPECT_TRUE(scanProject(MemoryFileSource(Files{})).folders.empty());
  const StackDetection dockerOnly = scanProject(MemoryFileSource(Files{{"Dockerfile", ""}}));
  EXPECT_EQ(dockerOnly.chips, (std::vector<StackChip>{{StackKind::docker, ".", "Dockerfile"}}));

  EXPECT_EQ(scannedFolders({{"frontend/package.json", "{}"}, {"backend/go.mod", ""}}),
            (std::vector<std::string>{"backend", "frontend"}));
  EXPECT_EQ(scannedFolders({{".github/package.json", "{}"},
                            {"node_modules/x/package.json", "{}"},
                            {"dist/package.json", "{}"},
                            {"Pods/package.json", "{}"},
                            {"web/go.mod", ""},
                            {"API/go.mod", ""},
                            {"api/go.mod", ""}}),
            (std::vector<std::string>{"API", "api", "web"}));
  const Files linked = {{"real/go.mod", ""}};
  EXPECT_EQ(folderPaths(scanProject(MemoryFileSource(linked, {}, {}, {"link"}))),
            std::vector<std::string>{"real"});

  const StackDetection api = scanProject(MemoryFileSource(Files{{"api/Dockerfile", ""}}));
  EXPECT_EQ(api.chips, (std::vector<StackChip>{{StackKind::docker, "api", "api/Dockerfile"}}));
}

TEST(ScanProject, CutsTo64FoldersAfterDroppingRepeats) {
  Files files;
  for (int index = 0; index < 70; ++index) {
    files[fmt::format("f{:02}/go.mod", index)] = "";
  }
  std::vector<std::string> folders = scannedFolders(files);
  ASSERT_EQ(folders.size(), 64u);
  EXPECT_EQ(folders.back(), "f63");

  files = {{"pnpm-workspace.yaml", "packages:\n  - 'f05'\n  - libs/*\n"}};
  for (int index = 0; index < 61; ++index) {
    files[fmt::format("f{:02}/go.mod", index)] = "";
  }
  files["libs/a/go.mod"] = "";
  files["libs/b/go.mod"] = "";
  files["libs/c/go.mod"] = "";
  // 62 root subfolders (libs holds nothing itself), then f05 again and three workspace folders:
  // with the repeat dropped first, libs/a and libs/b still fit.
  folders = scannedFolders(files);
  ASSERT_EQ(folders.size(), 63u);
  EXPECT_EQ(folders[5], "f05");
  EXPECT_EQ(folders[60], "f60");
  EXPECT_EQ(folders[61], "libs/a");
  EXPECT_EQ(folders[62], "libs/b");
}

TEST(WorkspaceFolders, PatternsOfPnpmAndPackageJson) {
  const Files tree = {
      {"apps/web/package.json", "{}"},     {"apps/api/package.json", "{}"},
      {"apps/.hidden/package.json", "{}"}, {"apps/node_modules/x/package.json", "{}"},
      {"packages/ui/package.json", "{}"},  {"packages/ui/src/a.ts", ""},
      {"test/package.json", "{}"},         {"tools/cli/package.json", "{}"},
  };
  struct Case {
    std::string pnpm;
    std::string packageJson;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"packages:\n  - 'apps/*'\n  - packages/**\n  - \"!test\"\n",
       "",
       {"apps/api", "apps/web", "packages/ui"}},
      {"packages:\n  - packages/*/src\n  - '*'\n  - ./apps/web/\n  - missing/*\n  - nope\n",
       "",
       {"apps/web"}},
      {"packages:\n  - apps//web\n  - apps/*\n", "", {"apps//web", "apps/api", "apps/web"}},
      {"", R"({"workspaces": ["apps/*", 7, "tools/cli"]})", {"apps/api", "apps/web", "tools/cli"}},
      {"",
       R"({"workspaces": {"packages": ["apps/*", "tools/cli"]}})",
       {"apps/api", "apps/web", "tools/cli"}},
      {"packages:\n  - tools/cli\n",
       R"({"workspaces": ["apps/*"]})",
       {"tools/cli", "apps/api", "apps/web"}},
      // An inline list is not read, and a comment at column 0 ends the list.
      {"packages: [apps/*]\n", "", {}},
      {"packages:\n# apps\n  - apps/*\n", "", {}},
      {"packages:\n  - ../outside\n  - apps/../tools/cli\n", "", {}},
  };
  for (const Case& test : cases) {
    Files files = tree;
    if (!test.pnpm.empty()) {
      files["pnpm-workspace.yaml"] = test.pnpm;
    }
    if (!test.packageJson.empty()) {
      files["package.json"] = test.packageJson;
    }
    EXPECT_EQ(StackDetector::workspaceFolders(MemoryFileSource(files)), test.folders)
        << test.pnpm << test.packageJson;
  }
  Files withRootWeb = {
      {"web/package.json", "{}"}, {"a/go.mod", ""}, {"package.json", R"({"workspaces": ["web"]})"}};
  EXPECT_EQ(scannedFolders(withRootWeb), (std::vector<std::string>{".", "a", "web"}));
}

TEST(DotnetSolutionFolders, ClassicAndXmlEntriesOfTheFirstSolution) {
  const Files files = {
      {"App.sln",
       "Project(\"{FAE04EC0}\") = \"Api\", \"src\\Api\\Api.csproj\", \"{1}\"\n"
       "Project(\"{FAE04EC0}\") = \"Root\", \"Root.csproj\", \"{2}\"\n"
       "Project(\"{FAE04EC0}\") = \"Gone\", \"gone\\Gone.csproj\", \"{3}\"\n"},
      {"Other.sln", "Project(\"{X}\") = \"Web\", \"Web\\Web.csproj\", \"{4}\"\n"},
      {"src/Api/Api.csproj", "<Project Sdk=\"Microsoft.NET.Sdk.Web\"/>"},
      {"Web/Web.fsproj", "<Project Sdk=\"Microsoft.NET.Sdk\"/>"},
  };
  EXPECT_EQ(StackDetector::dotnetSolutionFolders(MemoryFileSource(files)),
            std::vector<std::string>{"src/Api"});
  const Files xml = {{"App.slnx",
                      "<Solution>\n  <Project Path=\"Web/Web.fsproj\" />\n"
                      "  <Project Path=\"Web/Web.fsproj\" />\n</Solution>\n"},
                     {"Web/Web.fsproj", "<Project/>"}};
  EXPECT_EQ(StackDetector::dotnetSolutionFolders(MemoryFileSource(xml)),
            std::vector<std::string>{"Web"});
  const StackDetection scanned = scanProject(MemoryFileSource(files));
  EXPECT_EQ(folderPaths(scanned), (std::vector<std::string>{"Web", "src/Api"}));
  EXPECT_EQ(scanned.chips.back(), (StackChip{StackKind::aspnet, "src/Api", "src/Api/Api.csproj"}));
}

TEST(FolderFacts, ChipsInTheirFixedOrder) {
  const Files files = {
      {"Procfile", "web: npm start\n"},
      {"package.json", R"({"dependencies": {"next": "14"}})"},
      {"kt/build.gradle.kts", "plugins { kotlin(\"jvm\"); id(\"org.springframework.boot\") }"},
      {"java/pom.xml", "<project/>"},
      {"rb/Gemfile", "gem 'sinatra'\n"},
  };
  const MemoryFileSource source(files);
  const auto kinds = [&source](std::string_view folder) {
    std::vector<StackKind> found;
    for (const StackChip& chip : StackDetector::folderFacts(source, folder).chips()) {
      found.push_back(chip.kind);
    }
    return found;
  };
  using enum StackKind;
  EXPECT_EQ(kinds("."), (std::vector<StackKind>{procfile, node, nextjs}));
  EXPECT_EQ(kinds("kt"), (std::vector<StackKind>{kotlin, spring}));
  EXPECT_EQ(kinds("java"), std::vector<StackKind>{java});
  EXPECT_EQ(kinds("rb"), std::vector<StackKind>{ruby});
  FolderFacts facts;
  facts.path = "x";
  EXPECT_TRUE(facts.isEmpty());
  facts.dockerfile = "x/Dockerfile";
  EXPECT_FALSE(facts.isEmpty());
}

}  // namespace
}  // namespace pierwick
