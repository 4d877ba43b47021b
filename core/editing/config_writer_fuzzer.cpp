// libFuzzer target over the writer: any text with one edit picked by the first bytes. The writer
// must answer with a text that reads back as the edited tree or with a ConfigWriteError; a
// crash, a sanitizer report, a hang or a text that reads back as anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/editing/config_writer.h"

namespace {

using namespace pierwick;

void collectPaths(const YAMLValue& value, KeyPath& prefix, std::vector<KeyPath>& out) {
  const YAMLValue::Map* map = value.map();
  if (map == nullptr) {
    return;
  }
  for (const YAMLEntry& entry : *map) {
    prefix.push_back(entry.key);
    out.push_back(prefix);
    collectPaths(entry.value, prefix, out);
    prefix.pop_back();
  }
}

const YAMLValue& pickValue(std::uint8_t pick) {
  static const std::vector<YAMLValue> values = {
      YAMLValue::integer(8080),
      YAMLValue::string("yes"),
      YAMLValue::string("a #b"),
      YAMLValue::nullScalar(),
      YAMLValue::emptyMap(),
      YAMLValue(YAMLValue::List{}),
      YAMLValue(YAMLValue::Map{YAMLEntry{"k", YAMLValue::string("v: w")}}),
      YAMLValue(YAMLValue::List{YAMLValue(YAMLValue::Map{YAMLEntry{"a", YAMLValue::integer(1)}})}),
      YAMLValue::string("line\nbreak\u2028")};
  return values[pick % values.size()];
}

ConfigEdit pickEdit(std::uint8_t kind, std::uint8_t pathPick, std::uint8_t valuePick,
                    const YAMLValue& tree) {
  std::vector<KeyPath> paths;
  KeyPath prefix;
  collectPaths(tree, prefix, paths);
  KeyPath path = paths.empty() ? KeyPath{"k"} : paths[pathPick % paths.size()];
  switch (kind % 5) {
    case 0:
      return SetEdit{path, pickValue(valuePick)};
    case 1:
      path.push_back("new");
      return SetEdit{path, pickValue(valuePick)};
    case 2:
      return RemoveEdit{path};
    case 3:
      return RenameEdit{path, valuePick % 2 == 0 ? "renamed" : "needs: quotes"};
    default: {
      const std::optional<YAMLValue> parent = tree.lookup(KeyPath(path.begin(), path.end() - 1));
      std::vector<std::string> keys;
      if (parent && parent->map() != nullptr) {
        for (const YAMLEntry& entry : *parent->map()) {
          keys.insert(keys.begin(), entry.key);
        }
      }
      return ReorderEdit{KeyPath(path.begin(), path.end() - 1), keys};
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) {
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);
  auto parsed = YAMLValue::parse(text, "edit");
  const YAMLValue tree = std::holds_alternative<YAMLValue>(parsed) ? std::get<YAMLValue>(parsed)
                                                                   : YAMLValue::emptyMap();
  const ConfigEdit edit = pickEdit(data[0], data[1], data[2], tree);
  auto resultOutcome = ConfigWriter::write({edit}, text, {});
  const ConfigWriteResult* result = std::get_if<ConfigWriteResult>(&resultOutcome);
  if (!result) {
    return 0;
  }
  auto readBack = YAMLValue::parse(result->text, "edit");
  if (!std::holds_alternative<YAMLValue>(readBack) ||
      !(std::get<YAMLValue>(readBack) == applying(tree, edit))) {
    __builtin_trap();
  }
  return 0;
}
