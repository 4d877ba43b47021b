#include "core/editing/config_edit.h"

#include "core/base/json.h"

namespace pierwick {

YAMLValue applying(const YAMLValue& tree, const ConfigEdit& edit) {
  return std::visit(
      [&](const auto& e) -> YAMLValue {
        using Edit = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Edit, SetEdit>) {
          return tree.setting(e.path, e.value);
        } else if constexpr (std::is_same_v<Edit, RemoveEdit>) {
          return tree.removing(e.path);
        } else if constexpr (std::is_same_v<Edit, RenameEdit>) {
          return tree.renaming(e.path, e.to);
        } else {
          return tree.reordering(e.path, e.keys);
        }
      },
      edit);
}

YAMLValue applying(const YAMLValue& tree, const std::vector<ConfigEdit>& edits) {
  YAMLValue result = tree;
  for (const ConfigEdit& edit : edits) {
    result = applying(result, edit);
  }
  return result;
}

void to_json(json& out, const ConfigEdit& edit) {
  std::visit(
      [&](const auto& e) {
        using Edit = std::decay_t<decltype(e)>;
        json payload = {{"_0", e.path}};
        if constexpr (std::is_same_v<Edit, SetEdit>) {
          to_json(payload["_1"], e.value);
          out = encodeCase("set", payload);
        } else if constexpr (std::is_same_v<Edit, RemoveEdit>) {
          out = encodeCase("remove", payload);
        } else if constexpr (std::is_same_v<Edit, RenameEdit>) {
          payload["to"] = e.to;
          out = encodeCase("rename", payload);
        } else {
          payload["keys"] = e.keys;
          out = encodeCase("reorder", payload);
        }
      },
      edit);
}

ConfigEdit configEditFromJSON(const json& in) {
  if (!in.is_object() || in.size() != 1) {
    throw DecodeError("Invalid number of keys found, expected one.");
  }
  const auto [name, payload] = decodeCase(in, {"set", "remove", "rename", "reorder"});
  KeyPath path = getRequired<KeyPath>(payload, "_0");
  if (name == "set") {
    return SetEdit{std::move(path), yamlValueFromJSON(payload.at("_1"))};
  }
  if (name == "remove") {
    return RemoveEdit{std::move(path)};
  }
  if (name == "rename") {
    return RenameEdit{std::move(path), getRequired<std::string>(payload, "to")};
  }
  return ReorderEdit{std::move(path), getRequired<std::vector<std::string>>(payload, "keys")};
}

}  // namespace pierwick
