// The contract every ProjectFileSource keeps, as one tree and one table of answers. A source under
// test is built from `contractTree()` in its own way (a folder on disk, a tree in memory, a git
// commit) and must give every answer of the table: the same detection then follows on all of them.
// Test code only.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/detect/memory_file_source.h"

namespace pierwick::test {

struct ContractTree {
  std::map<std::string, std::string> files;  // path → bytes
  std::set<std::string> folders;             // folders with nothing inside
  // Path → link target, written as the link holds it; relative targets start at the link's
  // folder, and "../outside" is the folder beside the project that `outsideFiles` fill.
  std::map<std::string, std::string> links;
  std::map<std::string, std::string> outsideFiles;  // path under "outside" → bytes
  // Items that exist but cannot be read: a file of mode 000 (left out when `withLockedFile` is
  // false, as it must be for root) and a FIFO.
  std::set<std::string> unreadable;
};

ContractTree contractTree(bool withLockedFile);

// The tree on disk: the project in `parent`/project, what lies outside in `parent`/outside.
// Returns the project folder.
std::filesystem::path writeContractTree(const ContractTree& tree,
                                        const std::filesystem::path& parent);

// The tree in memory: links become `symlinks`, the unreadable items `unreadable`.
MemoryFileSource memorySourceOf(const ContractTree& tree);

// Checks every answer of the table, each failure naming its path and operation.
void expectContract(const ProjectFileSource& source, const ContractTree& tree);

}  // namespace pierwick::test
