#include "core/detect/file_source_contract.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace pierwick::test {
namespace {

namespace fs = std::filesystem;

const std::string mainPy = "print('hi')\n";

struct Answer {
  std::string_view path;
  bool exists = false;
  bool isDirectory = false;
  bool isSymbolicLink = false;
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> names;  // checked when set
};

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

ContractTree contractTree(bool withLockedFile) {
  ContractTree tree;
  tree.files = {
      {"src/main.py", mainPy},
      {"exact.txt", std::string(262144, 'a')},
      {"over.txt", std::string(262145, 'a')},
      {"latin1.txt", "caf\xe9\n"},
  };
  tree.folders = {"a/b/c"};
  tree.links = {
      {"link.txt", "src/main.py"},
      {"app", "../outside/app"},
      {"src/main/resources", "../../../outside/resources"},
      {".venv/bin/python", "/usr/bin/python3"},
  };
  tree.outsideFiles = {
      {"app/main.py", mainPy},
      {"resources/application.properties", "server.port=9999\n"},
      {"Gemfile", "gem 'rails'\n"},
  };
  tree.unreadable = {"pipe"};
  if (withLockedFile) {
    tree.unreadable.insert("locked.txt");
  }
  return tree;
}

fs::path writeContractTree(const ContractTree& tree, const fs::path& parent) {
  const fs::path project = parent / "project";
  fs::create_directories(project);
  for (const auto& [path, bytes] : tree.files) {
    writeFile(project / path, bytes);
  }
  for (const std::string& folder : tree.folders) {
    fs::create_directories(project / folder);
  }
  for (const auto& [path, bytes] : tree.outsideFiles) {
    writeFile(parent / "outside" / path, bytes);
  }
  for (const auto& [path, target] : tree.links) {
    fs::create_directories((project / path).parent_path());
    fs::create_symlink(target, project / path);
  }
  for (const std::string& path : tree.unreadable) {
    if (path == "pipe") {
      EXPECT_EQ(::mkfifo((project / path).c_str(), 0600), 0);
    } else {
      writeFile(project / path, "secret\n");
      fs::permissions(project / path, fs::perms::none);
    }
  }
  return project;
}

MemoryFileSource memorySourceOf(const ContractTree& tree) {
  std::set<std::string> links;
  for (const auto& [path, target] : tree.links) {
    links.insert(path);
  }
  return MemoryFileSource(tree.files, tree.folders, tree.unreadable, links);
}

void expectContract(const ProjectFileSource& source, const ContractTree& tree) {
  std::vector<std::string> top = {".venv",    "a",        "app",  "exact.txt", "latin1.txt",
                                  "link.txt", "over.txt", "pipe", "src"};
  if (tree.unreadable.contains("locked.txt")) {
    top.push_back("locked.txt");
  }
  const std::vector<std::string> none;
  const Answer answers[] = {
      {"", true, true, false, std::nullopt, sorted(top)},
      {".", true, true, false, std::nullopt, sorted(top)},
      {"/", true, true, false, std::nullopt, sorted(top)},
      {"./", true, true, false, std::nullopt, sorted(top)},
      {"src/main.py", true, false, false, mainPy, none},
      {"./src//main.py", true, false, false, mainPy, none},
      {"src", true, true, false, std::nullopt, std::vector<std::string>{"main", "main.py"}},
      {"a//b/./c/", true, true, false, std::nullopt, none},
      {"a", true, true, false, std::nullopt, std::vector<std::string>{"b"}},
      {"exact.txt", true, false, false, std::string(262144, 'a'), none},
      {"over.txt", true, false, false, std::nullopt, none},
      {"latin1.txt", true, false, false, std::nullopt, none},
      {"missing.txt", false, false, false, std::nullopt, none},
      {"pipe", true, false, false, std::nullopt, none},
      {"locked.txt", tree.unreadable.contains("locked.txt"), false, false, std::nullopt, none},
      // A link is never read or listed through, wherever it points.
      {"link.txt", true, false, true, std::nullopt, none},
      {"app", true, false, true, std::nullopt, none},
      {"app/main.py", false, false, false, std::nullopt, none},
      {"src/main/resources", true, false, true, std::nullopt, none},
      {"src/main/resources/application.properties", false, false, false, std::nullopt, none},
      {"../outside/Gemfile", false, false, false, std::nullopt, none},
      {"..", false, false, false, std::nullopt, none},
      {"src/../../outside/Gemfile", false, false, false, std::nullopt, none},
      // Only `exists` follows a final link: a virtual environment's interpreter points at the
      // system's.
      {".venv/bin/python", true, false, true, std::nullopt, none},
      {".venv/bin", true, true, false, std::nullopt, std::vector<std::string>{"python"}},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(std::string(answer.path));
    EXPECT_EQ(source.exists(answer.path), answer.exists) << "exists";
    EXPECT_EQ(source.isDirectory(answer.path), answer.isDirectory) << "isDirectory";
    EXPECT_EQ(source.isSymbolicLink(answer.path), answer.isSymbolicLink) << "isSymbolicLink";
    EXPECT_EQ(source.isFile(answer.path),
              answer.exists && !answer.isDirectory && !answer.isSymbolicLink)
        << "isFile";
    EXPECT_EQ(source.readText(answer.path, detectionReadLimit), answer.text) << "readText";
    if (answer.names) {
      EXPECT_EQ(sorted(source.list(answer.path)), *answer.names) << "list";
    }
  }
  EXPECT_EQ(source.readText("over.txt", 262145), std::string(262145, 'a'));
}

}  // namespace pierwick::test
