// Random trees and random edit lists: whatever the writer returns reads back as the tree the
// edits ask for, and rendering any tree reads back as that tree.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "core/editing/config_writer.h"
#include "core/editing/yaml_rendering.h"
#include "core/editing/yaml_test_support.h"

namespace pierwick {
namespace {

// Texts that read as something else when written carelessly.
const std::vector<std::string> trickyTexts = {
    "yes",       "0x1F",     "a #b",   "key:",        "",     "~",      "-p",   "\u0085", "\u2028",
    "\x7f",      "\x01",     "\uFFFE", "\t",          "a\tb", "null",   "1.5",  "12:30",  "it's",
    "\"q\"",     "x\ny",     " lead",  "trail ",      "[x]",  "{a: 1}", "café", "#",      "- item",
    "? k",       "&anchor",  "*alias", "!tag",        "%x",   "@x",     "`x",   "a, b",   "\\",
    "\uFEFFbom", "a\u2029b", "ok",     "npm run dev", "8080", "true",   "NULL"};

class Randomness {
public:
  explicit Randomness(unsigned seed) : engine_(seed) {}
  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(engine_);
  }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  YAMLValue scalar() {
    switch (below(4)) {
      case 0:
        return YAMLValue::integer(static_cast<std::int64_t>(below(20000)) - 100);
      case 1:
        return YAMLValue::nullScalar();
      default:
        return YAMLScalar{trickyTexts[below(trickyTexts.size())], false, chance(50)};
    }
  }

  YAMLValue tree(int depth) {
    if (depth == 0 || chance(40)) {
      return scalar();
    }
    if (chance(35)) {
      YAMLValue::List items;
      for (std::size_t i = below(4); i > 0; --i) {
        items.push_back(tree(depth - 1));
      }
      return items;
    }
    YAMLValue::Map entries;
    for (std::size_t i = below(5); i > 0; --i) {
      std::string key = trickyTexts[below(trickyTexts.size())] + (chance(50) ? "k" : "");
      const bool taken = std::any_of(entries.begin(), entries.end(),
                                     [&](const YAMLEntry& e) { return e.key == key; });
      if (!taken) {
        entries.push_back(YAMLEntry{std::move(key), tree(depth - 1)});
      }
    }
    return entries;
  }

private:
  std::mt19937 engine_;
};

void collectMapPaths(const YAMLValue& value, KeyPath& prefix, std::vector<KeyPath>& entries,
                     std::vector<KeyPath>& maps) {
  const YAMLValue::Map* map = value.map();
  if (map == nullptr) {
    return;
  }
  maps.push_back(prefix);
  for (const YAMLEntry& entry : *map) {
    prefix.push_back(entry.key);
    entries.push_back(prefix);
    collectMapPaths(entry.value, prefix, entries, maps);
    prefix.pop_back();
  }
}

bool hasRepeatedKey(const YAMLValue& value) {
  if (const YAMLValue::List* items = value.list()) {
    return std::any_of(items->begin(), items->end(), hasRepeatedKey);
  }
  const YAMLValue::Map* map = value.map();
  if (map == nullptr) {
    return false;
  }
  std::set<std::string> keys;
  for (const YAMLEntry& entry : *map) {
    if (!keys.insert(entry.key).second || hasRepeatedKey(entry.value)) {
      return true;
    }
  }
  return false;
}

std::vector<ConfigEdit> randomEdits(Randomness& random, const YAMLValue& tree) {
  std::vector<KeyPath> entries;
  std::vector<KeyPath> maps;
  KeyPath prefix;
  collectMapPaths(tree, prefix, entries, maps);
  std::vector<ConfigEdit> edits;
  for (std::size_t n = 1 + random.below(4); n > 0; --n) {
    const KeyPath existing =
        entries.empty() ? KeyPath{"fresh"} : entries[random.below(entries.size())];
    switch (random.below(6)) {
      case 0:
        edits.emplace_back(SetEdit{existing, random.tree(2)});
        break;
      case 1: {
        KeyPath added = maps[random.below(maps.size())];
        added.push_back("new" + std::to_string(random.below(3)));
        if (random.chance(30)) {
          added.push_back("deeper");
        }
        edits.emplace_back(SetEdit{added, random.tree(2)});
        break;
      }
      case 2:
        edits.emplace_back(RemoveEdit{existing});
        break;
      case 3:
        // Sometimes onto a sibling that exists: the one edit no text can carry.
        edits.emplace_back(RenameEdit{existing, random.chance(10) && entries.size() > 1
                                                    ? entries[random.below(entries.size())].back()
                                                    : existing.back() + "_r"});
        break;
      case 4: {
        const KeyPath& mapPath = maps[random.below(maps.size())];
        const YAMLValue::Map& map = *tree.lookup(mapPath)->map();
        std::vector<std::string> keys;
        for (const YAMLEntry& entry : map) {
          if (random.chance(60)) {
            keys.push_back(entry.key);
          }
        }
        std::reverse(keys.begin(), keys.end());
        edits.emplace_back(ReorderEdit{mapPath, keys});
        break;
      }
      default:
        edits.emplace_back(SetEdit{existing, random.scalar()});
        break;
    }
  }
  return edits;
}

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ConfigWriterProperty, RandomEditsOverTheCorpusReadBackAsTheirTarget) {
  Randomness random(20261218);
  const auto folder = std::filesystem::path(PIERWICK_EDITING_TESTDATA) / "fidelity";
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    if (item.path().extension() == ".yaml") {
      files.push_back(item.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::string text = contentsOf(path);
    const YAMLValue tree = parsed(text);
    for (int round = 0; round < 40; ++round) {
      const std::vector<ConfigEdit> edits = randomEdits(random, tree);
      json shown = json::array();
      for (const ConfigEdit& edit : edits) {
        to_json(shown.emplace_back(), edit);
      }
      SCOPED_TRACE(path.filename().string() + " " + shown.dump());
      const YAMLValue target = applying(tree, edits);
      auto resultOutcome = ConfigWriter::write(edits, text, {});
      const ConfigWriteResult* result = std::get_if<ConfigWriteResult>(&resultOutcome);
      if (!result) {
        EXPECT_TRUE(std::holds_alternative<ConfigWriteError::VerificationFailed>(
            std::get<ConfigWriteError>(resultOutcome).reason));
        EXPECT_TRUE(hasRepeatedKey(target));
        continue;
      }
      EXPECT_EQ(result->value, target);
      EXPECT_EQ(parsed(result->text), target);
    }
  }
}

TEST(YAMLRenderingProperty, EveryTreeReadsBackAsItself) {
  Randomness random(7);
  for (int round = 0; round < 400; ++round) {
    const YAMLValue tree = random.tree(4);
    const int unit = random.chance(50) ? 2 : 4;
    const std::string text = YAMLRendering::document(tree, {}, unit);
    SCOPED_TRACE(text);
    const YAMLValue expected =
        tree.map() != nullptr || !text.empty() ? tree : YAMLValue::emptyMap();
    EXPECT_EQ(parsed(text), expected);
  }
}

}  // namespace
}  // namespace pierwick
