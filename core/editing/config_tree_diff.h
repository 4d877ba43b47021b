// ConfigTreeDiff: the edits that turn the tree the editor opened into the tree its form shows,
// renamed keys included. Lists are never diffed item by item: a changed list is set whole.
#pragma once

#include <string>
#include <vector>

#include "core/editing/config_edit.h"

namespace pierwick::ConfigTreeDiff {

// A key to give a new name: the path of an existing key and the name.
struct RenameRequest {
  KeyPath path;
  std::string newName;
};

// The renames, then the value edits from the renamed old tree to the new one.
std::vector<ConfigEdit> edits(const YAMLValue& oldTree, const YAMLValue& newTree,
                              const std::vector<RenameRequest>& renames);
// Set, remove and reorder edits between the two trees, each path starting with `prefix`.
std::vector<ConfigEdit> valueEdits(const YAMLValue& oldTree, const YAMLValue& newTree,
                                   const KeyPath& prefix);
// One rename per request, or, when some target name is already taken, every request through a
// temporary key first, so that names can swap without a map ever holding one key twice.
std::vector<ConfigEdit> renameEdits(const std::vector<RenameRequest>& renames,
                                    const YAMLValue& tree);

}  // namespace pierwick::ConfigTreeDiff
