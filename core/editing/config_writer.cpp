#include "core/editing/config_writer.h"

#include <deque>

#include "core/editing/config_tree_diff.h"
#include "core/editing/yaml_patcher.h"
#include "core/editing/yaml_rendering.h"
#include "core/editing/yaml_source_map.h"

namespace pierwick::ConfigWriter {
namespace {

constexpr std::string_view fileLabel = "edit";

bool readsBackAs(std::string_view text, const YAMLValue& target) {
  const auto read = YAMLValue::parse(text, std::string(fileLabel));
  const YAMLValue* value = std::get_if<YAMLValue>(&read);
  return value != nullptr && *value == target;
}

// Carries one queued edit into the patcher; a set of a map over a map becomes the finer edits
// between the two, put first in the queue, so that the comments of unchanged keys survive.
void carryOut(YAMLPatcher& patcher, const YAMLSourceMap& map, const ConfigEdit& edit,
              std::deque<ConfigEdit>& queue) {
  if (const auto* set = std::get_if<SetEdit>(&edit)) {
    const YAMLSourceMap::Node* node = map.root.get();
    if (!set->path.empty()) {
      const YAMLSourceMap::Entry* entry = map.entryAtPath(set->path);
      node = entry == nullptr ? nullptr : entry->value.get();
    }
    const YAMLValue::Map* newEntries = set->value.map();
    if (node != nullptr && node->value.map() != nullptr && newEntries != nullptr &&
        !newEntries->empty() && !set->path.empty()) {
      const std::vector<ConfigEdit> finer =
          ConfigTreeDiff::valueEdits(node->value, set->value, set->path);
      queue.insert(queue.begin(), finer.begin(), finer.end());
      return;
    }
    patcher.set(map, set->path, set->value);
  } else if (const auto* remove = std::get_if<RemoveEdit>(&edit)) {
    patcher.remove(map, remove->path);
  } else if (const auto* rename = std::get_if<RenameEdit>(&edit)) {
    patcher.rename(map, rename->path, rename->to);
  } else {
    const auto& reorder = std::get<ReorderEdit>(edit);
    patcher.reorder(map, reorder.path, reorder.keys);
  }
}

std::variant<ConfigWriteResult, ConfigWriteError> rewrite(
    const YAMLSourceMap& map, const YAMLValue& target,
    const std::vector<std::string>& headerComments, std::string reason) {
  const std::vector<std::string> header =
      map.source.body.empty() ? headerComments : std::vector<std::string>{};
  const std::string text =
      map.source.restore(YAMLRendering::document(target, header, map.indentUnit));
  if (!readsBackAs(text, target)) {
    return ConfigWriteError{
        ConfigWriteError::VerificationFailed{"the rewritten config didn't read back as intended"}};
  }
  std::vector<std::string> lost;
  if (map.lineCount() > 0) {
    lost = map.comments(LineRange{0, map.lineCount() - 1});
  }
  return ConfigWriteResult{text, ConfigWriteResult::Rewritten{std::move(reason)}, std::move(lost),
                           target};
}

}  // namespace

std::variant<ConfigWriteResult, ConfigWriteError> write(
    const std::vector<ConfigEdit>& edits, std::string_view text,
    const std::vector<std::string>& headerComments) {
  auto built = YAMLSourceMap::build(text);
  if (auto* issue = std::get_if<ConfigIssue>(&built)) {
    return ConfigWriteError{ConfigWriteError::Unparsable{std::move(*issue)}};
  }
  const YAMLSourceMap& map = std::get<YAMLSourceMap>(built);
  const YAMLValue target = applying(map.value, edits);
  if (target == map.value) {
    return ConfigWriteResult{std::string(text), ConfigWriteResult::Unchanged{}, {}, map.value};
  }
  if (map.usesAnchorsOrTags) {
    return rewrite(map, target, headerComments, "it uses YAML anchors, aliases or tags");
  }

  YAMLPatcher patcher(map.source.body, text.empty() ? headerComments : std::vector<std::string>{});
  std::deque<ConfigEdit> queue(edits.begin(), edits.end());
  try {
    while (!queue.empty()) {
      const ConfigEdit edit = std::move(queue.front());
      queue.pop_front();
      auto current = YAMLSourceMap::build(patcher.body());
      if (std::holds_alternative<ConfigIssue>(current)) {
        throw PatchRefusal("an intermediate edit didn't parse");
      }
      carryOut(patcher, std::get<YAMLSourceMap>(current), edit, queue);
    }
  } catch (const PatchRefusal& refusal) {
    return rewrite(map, target, headerComments, refusal.what());
  }

  std::string patched = map.source.restore(patcher.body());
  if (!readsBackAs(patched, target)) {
    return rewrite(map, target, headerComments, "a patch didn't verify");
  }
  return ConfigWriteResult{std::move(patched), ConfigWriteResult::Patched{},
                           patcher.removedComments(), target};
}

}  // namespace pierwick::ConfigWriter
