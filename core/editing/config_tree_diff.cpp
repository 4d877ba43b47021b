#include "core/editing/config_tree_diff.h"

#include <algorithm>
#include <unordered_set>

namespace pierwick::ConfigTreeDiff {
namespace {

KeyPath joined(const KeyPath& prefix, const std::string& key) {
  KeyPath path = prefix;
  path.push_back(key);
  return path;
}

KeyPath parentOf(const KeyPath& path) { return KeyPath(path.begin(), path.end() - 1); }

bool hasKey(const YAMLValue::Map& map, const std::string& key) {
  return std::any_of(map.begin(), map.end(), [&](const YAMLEntry& e) { return e.key == key; });
}

void appendValueEdits(const YAMLValue& oldTree, const YAMLValue& newTree, const KeyPath& prefix,
                      std::vector<ConfigEdit>& out) {
  const YAMLValue::Map* oldMap = oldTree.map();
  const YAMLValue::Map* newMap = newTree.map();
  if (oldMap == nullptr || newMap == nullptr) {
    const bool sameKind = oldTree.payload().index() == newTree.payload().index();
    if (!(sameKind && oldTree == newTree)) {
      out.emplace_back(SetEdit{prefix, newTree});
    }
    return;
  }
  if (newMap->empty() && !oldMap->empty() && !prefix.empty()) {
    out.emplace_back(SetEdit{prefix, newTree});
    return;
  }
  for (const YAMLEntry& entry : *oldMap) {
    if (!hasKey(*newMap, entry.key)) {
      out.emplace_back(RemoveEdit{joined(prefix, entry.key)});
    }
  }
  for (const YAMLEntry& entry : *newMap) {
    if (const YAMLValue* old = oldTree.entryValue(entry.key)) {
      appendValueEdits(*old, entry.value, joined(prefix, entry.key), out);
    } else {
      out.emplace_back(SetEdit{joined(prefix, entry.key), entry.value});
    }
  }
  std::vector<std::string> expected;
  for (const YAMLEntry& entry : *oldMap) {
    if (hasKey(*newMap, entry.key)) {
      expected.push_back(entry.key);
    }
  }
  for (const YAMLEntry& entry : *newMap) {
    if (!hasKey(*oldMap, entry.key)) {
      expected.push_back(entry.key);
    }
  }
  std::vector<std::string> actual;
  for (const YAMLEntry& entry : *newMap) {
    actual.push_back(entry.key);
  }
  if (expected != actual) {
    out.emplace_back(ReorderEdit{prefix, std::move(actual)});
  }
}

}  // namespace

std::vector<ConfigEdit> renameEdits(const std::vector<RenameRequest>& requests,
                                    const YAMLValue& tree) {
  // The root has no name to change.
  std::vector<RenameRequest> renames;
  std::copy_if(requests.begin(), requests.end(), std::back_inserter(renames),
               [](const RenameRequest& r) { return !r.path.empty(); });
  std::vector<ConfigEdit> out;
  const bool anyTargetTaken = std::any_of(renames.begin(), renames.end(), [&](const auto& r) {
    KeyPath target = r.path;
    target.back() = r.newName;
    return tree.lookup(target).has_value();
  });
  if (!anyTargetTaken) {
    for (const RenameRequest& request : renames) {
      out.emplace_back(RenameEdit{request.path, request.newName});
    }
    return out;
  }
  std::unordered_set<std::string> taken;
  for (const RenameRequest& request : renames) {
    if (const std::optional<YAMLValue> holder = tree.lookup(parentOf(request.path))) {
      if (const YAMLValue::Map* entries = holder->map()) {
        for (const YAMLEntry& entry : *entries) {
          taken.insert(entry.key);
        }
      }
    }
  }
  std::vector<KeyPath> temporaries;
  for (std::size_t n = 0; n < renames.size(); ++n) {
    std::string temporary = "__pierwick_rename_" + std::to_string(n);
    while (taken.contains(temporary)) {
      temporary += "_";
    }
    taken.insert(temporary);
    out.emplace_back(RenameEdit{renames[n].path, temporary});
    temporaries.push_back(joined(parentOf(renames[n].path), temporary));
  }
  for (std::size_t n = 0; n < renames.size(); ++n) {
    out.emplace_back(RenameEdit{temporaries[n], renames[n].newName});
  }
  return out;
}

std::vector<ConfigEdit> valueEdits(const YAMLValue& oldTree, const YAMLValue& newTree,
                                   const KeyPath& prefix) {
  std::vector<ConfigEdit> out;
  appendValueEdits(oldTree, newTree, prefix, out);
  return out;
}

std::vector<ConfigEdit> edits(const YAMLValue& oldTree, const YAMLValue& newTree,
                              const std::vector<RenameRequest>& renames) {
  std::vector<ConfigEdit> out = renameEdits(renames, oldTree);
  const YAMLValue renamed = applying(oldTree, out);
  for (ConfigEdit& edit : valueEdits(renamed, newTree, {})) {
    out.push_back(std::move(edit));
  }
  return out;
}

}  // namespace pierwick::ConfigTreeDiff
