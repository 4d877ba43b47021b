// The writer against real-shaped files: every single edit it can patch must change only the
// characters it concerns, and every line outside them must keep its bytes, line ending included.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/editing/config_writer.h"
#include "core/editing/line_diff.h"
#include "core/editing/unicode_scalars.h"
#include "core/editing/yaml_source_map.h"
#include "core/editing/yaml_test_support.h"

namespace pierwick {
namespace {

using Style = YAMLSourceMap::Style;
using Entry = YAMLSourceMap::Entry;

std::filesystem::path corpusFolder() {
  return std::filesystem::path(PIERWICK_EDITING_TESTDATA) / "fidelity";
}

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file's lines with their CRs, byte-order mark left out.
std::vector<std::string> fileLines(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct Visit {
  KeyPath path;
  const Entry* entry;
};

void collectEntries(const YAMLSourceMap::Node& node, KeyPath& prefix, std::vector<Visit>& out) {
  for (const Entry& entry : node.entries) {
    prefix.push_back(entry.key);
    out.push_back(Visit{prefix, &entry});
    collectEntries(*entry.value, prefix, out);
    prefix.pop_back();
  }
}

// A different value of the same kind, which keeps a plain scalar plain.
YAMLValue changedValue(const YAMLValue& value) {
  const YAMLScalar& scalar = *value.scalar();
  if (scalar.isNull) {
    return YAMLScalar{"filled", false, true};
  }
  if (scalar.preferPlain && scalar.text == "true") {
    return YAMLValue::boolean(false);
  }
  if (scalar.preferPlain && !scalar.text.empty() &&
      scalar.text.find_first_not_of("0123456789") == std::string::npos) {
    return YAMLValue::integer(std::stoll(scalar.text) + 1);
  }
  return YAMLScalar{scalar.text + "x", false, scalar.preferPlain};
}

// The body changed only inside [start, end) of the old one.
void expectBodyChangedOnlyIn(const YAMLSourceMap& map, std::string_view newText, SourceSpan span) {
  const std::u32string before = map.chars;
  const std::u32string after = decodeUTF8(SourceText::read(newText).body);
  ASSERT_GE(after.size() + span.end, before.size());
  EXPECT_EQ(after.substr(0, span.start), before.substr(0, span.start));
  const std::size_t suffix = before.size() - span.end;
  EXPECT_EQ(after.substr(after.size() - suffix), before.substr(span.end));
}

// The file's lines before `firstLine` and after `lastLine` are unchanged, byte for byte.
void expectLinesKeptOutside(std::string_view oldText, std::string_view newText,
                            std::size_t firstLine, std::size_t lastLine) {
  const auto before = fileLines(oldText);
  const auto after = fileLines(newText);
  for (std::size_t i = 0; i < firstLine; ++i) {
    ASSERT_LT(i, after.size());
    EXPECT_EQ(after[i], before[i]) << "line " << i;
  }
  const std::size_t kept = before.size() - lastLine - 1;
  ASSERT_GE(after.size(), kept);
  for (std::size_t i = 1; i <= kept; ++i) {
    EXPECT_EQ(after[after.size() - i], before[before.size() - i]) << "line from end " << i;
  }
}

// Exactly one run of lines went: the entry's own (its leading comments included) and at most
// one blank line beside them.
void expectLinesRemoved(const YAMLSourceMap& map, std::string_view oldText,
                        std::string_view newText, std::size_t first, std::size_t last) {
  const auto before = fileLines(oldText);
  const auto after = fileLines(newText);
  ASSERT_LT(after.size(), before.size());
  std::size_t from = 0;
  while (from < after.size() && after[from] == before[from]) {
    ++from;
  }
  const std::size_t count = before.size() - after.size();
  const std::size_t to = from + count - 1;
  for (std::size_t i = from; i < after.size(); ++i) {
    EXPECT_EQ(after[i], before[i + count]);
  }
  // The run found may sit one line off where a blank line repeats; it must hold the entry.
  const std::size_t extra = count - (last - first + 1);
  EXPECT_LE(extra, 1U);
  for (std::size_t line = from; line <= to; ++line) {
    if (line < first || line > last) {
      EXPECT_TRUE(map.isBlankLine(line)) << "line " << line;
    }
  }
}

// The entry a removal takes away: its parent's when it is the map's only key.
KeyPath removedPath(const YAMLSourceMap& map, KeyPath path) {
  while (path.size() > 1) {
    const Entry* parent = map.entryAtPath(KeyPath(path.begin(), path.end() - 1));
    if (parent->value->entries.size() != 1) {
      break;
    }
    path.pop_back();
  }
  return path;
}

struct Tally {
  int tried = 0;
  int patched = 0;
  int rewritten = 0;
};

void count(Tally& tally, const ConfigWriteResult& result) {
  ++tally.tried;
  if (std::holds_alternative<ConfigWriteResult::Patched>(result.strategy)) {
    ++tally.patched;
  } else if (std::holds_alternative<ConfigWriteResult::Rewritten>(result.strategy)) {
    ++tally.rewritten;
  }
}

bool isPatched(const ConfigWriteResult& result) {
  return std::holds_alternative<ConfigWriteResult::Patched>(result.strategy);
}

TEST(ConfigWriterFidelity, EverySingleEditChangesOnlyWhatItConcerns) {
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(corpusFolder())) {
    if (item.path().extension() == ".yaml") {
      files.push_back(item.path());
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 15U);
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::string text = contentsOf(path);
    auto built = YAMLSourceMap::build(text);
    ASSERT_TRUE(std::holds_alternative<YAMLSourceMap>(built));
    const YAMLSourceMap& map = std::get<YAMLSourceMap>(built);
    const bool rewrites = map.usesAnchorsOrTags;
    std::vector<Visit> visits;
    KeyPath prefix;
    collectEntries(*map.root, prefix, visits);
    Tally tally;
    for (const Visit& visit : visits) {
      SCOPED_TRACE(fmt::format("{}", fmt::join(visit.path, ".")));
      const Entry& entry = *visit.entry;
      const YAMLSourceMap::Node& node = *entry.value;

      if (node.style <= Style::folded && node.patchable) {
        auto sameOutcome = ConfigWriter::write({SetEdit{visit.path, node.value}}, text, {});
        const ConfigWriteResult* same = std::get_if<ConfigWriteResult>(&sameOutcome);
        ASSERT_TRUE(same);
        EXPECT_EQ(same->text, text);

        const YAMLValue changed = changedValue(node.value);
        auto setOutcome = ConfigWriter::write({SetEdit{visit.path, changed}}, text, {});
        const ConfigWriteResult* set = std::get_if<ConfigWriteResult>(&setOutcome);
        ASSERT_TRUE(set);
        count(tally, *set);
        EXPECT_EQ(isPatched(*set), !rewrites);
        if (isPatched(*set)) {
          expectBodyChangedOnlyIn(map, set->text, node.span);
          const std::size_t lastLine =
              map.lineOf(node.span.end > node.span.start ? node.span.end - 1 : node.span.start);
          expectLinesKeptOutside(text, set->text, map.lineOf(node.span.start), lastLine);
          if (node.style == Style::singleQuoted || node.style == Style::doubleQuoted) {
            const std::u32string after = decodeUTF8(SourceText::read(set->text).body);
            EXPECT_EQ(after[node.span.start], map.chars[node.span.start]);
          }
        }
      }

      auto renamedOutcome =
          ConfigWriter::write({RenameEdit{visit.path, entry.key + "_renamed"}}, text, {});
      const ConfigWriteResult* renamed = std::get_if<ConfigWriteResult>(&renamedOutcome);
      ASSERT_TRUE(renamed);
      count(tally, *renamed);
      EXPECT_EQ(isPatched(*renamed), !rewrites);
      if (isPatched(*renamed)) {
        expectBodyChangedOnlyIn(map, renamed->text, entry.keySpan);
        expectLinesKeptOutside(text, renamed->text, entry.keyLine, entry.keyLine);
      }

      auto removedOutcome = ConfigWriter::write({RemoveEdit{visit.path}}, text, {});
      const ConfigWriteResult* removed = std::get_if<ConfigWriteResult>(&removedOutcome);
      ASSERT_TRUE(removed);
      count(tally, *removed);
      EXPECT_EQ(isPatched(*removed), !rewrites);
      const KeyPath gonePath = removedPath(map, visit.path);
      const Entry& gone = *map.entryAtPath(gonePath);
      const bool inFlowMap =
          gonePath.size() > 1 &&
          map.entryAtPath(KeyPath(gonePath.begin(), gonePath.end() - 1))->value->style ==
              Style::flowMap;
      if (isPatched(*removed) && inFlowMap) {
        expectLinesKeptOutside(text, removed->text, gone.keyLine, gone.keyLine);
      } else if (isPatched(*removed)) {
        const std::size_t first = gone.leadingComments ? gone.leadingComments->first : gone.keyLine;
        expectLinesRemoved(map, text, removed->text, first, gone.lines.last);
        EXPECT_EQ(removed->removedComments, map.comments(LineRange{first, gone.lines.last}));
      }
    }
    std::cout << fmt::format("[fidelity] {}: {} edits tried, {} patched, {} rewritten\n",
                             path.filename().string(), tally.tried, tally.patched, tally.rewritten);
  }
}

}  // namespace
}  // namespace pierwick
