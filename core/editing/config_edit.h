// ConfigEdit: one change of a configuration tree at a key path. Edits, not texts, travel from
// the editor and the assistant to the writer, which carries each into the file in place;
// applying the same list to the tree gives the tree the written text must read back as.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/base/json_fwd.h"
#include "core/editing/yaml_value.h"

namespace pierwick {

struct SetEdit {
  KeyPath path;
  YAMLValue value;
  bool operator==(const SetEdit&) const = default;
};
struct RemoveEdit {
  KeyPath path;
  bool operator==(const RemoveEdit&) const = default;
};
struct RenameEdit {
  KeyPath path;
  std::string to;
  bool operator==(const RenameEdit&) const = default;
};
struct ReorderEdit {
  KeyPath path;
  std::vector<std::string> keys;
  bool operator==(const ReorderEdit&) const = default;
};
using ConfigEdit = std::variant<SetEdit, RemoveEdit, RenameEdit, ReorderEdit>;

// The tree after the edit: set builds missing maps, remove prunes maps it leaves empty (never
// the root), and a path that leads nowhere changes nothing else.
YAMLValue applying(const YAMLValue& tree, const ConfigEdit& edit);
// The edits applied left to right.
YAMLValue applying(const YAMLValue& tree, const std::vector<ConfigEdit>& edits);

// Never stored or sent: {"set":{"_0":[path],"_1":value}}, {"remove":{"_0":[...]}},
// {"rename":{"_0":[...],"to":"..."}}, {"reorder":{"_0":[...],"keys":[...]}}.
void to_json(json& out, const ConfigEdit& edit);
ConfigEdit configEditFromJSON(const json& in);

}  // namespace pierwick
