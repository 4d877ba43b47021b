// YAMLPatcher: carries one edit at a time into a configuration body by changing only the
// characters the edit concerns. Each operation reads the body through a source map freshly
// built from it; what it cannot do safely (a layout it does not understand, a value spread over
// lines it cannot delimit) it refuses with a PatchRefusal naming the key where one is known,
// and the writer then rewrites the whole document instead. It never guesses.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/editing/yaml_source_map.h"

namespace pierwick {

// Why a patch was given up; it becomes the reason of a rewrite and never leaves the writer.
class PatchRefusal : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class YAMLPatcher {
public:
  // `body`: LF line breaks only, ending in LF unless empty. `headerComments` go above the first
  // key of a text that has none.
  YAMLPatcher(std::string body, std::vector<std::string> headerComments);

  // Each takes the map of the current body and throws PatchRefusal. A path that leads nowhere
  // makes remove, rename and reorder do nothing; set builds what it needs.
  void set(const YAMLSourceMap& map, std::span<const std::string> path, const YAMLValue& value);
  void remove(const YAMLSourceMap& map, std::span<const std::string> path);
  void rename(const YAMLSourceMap& map, std::span<const std::string> path,
              const std::string& newKey);
  void reorder(const YAMLSourceMap& map, std::span<const std::string> path,
               std::span<const std::string> keys);

  const std::string& body() const { return body_; }
  // The comments the edits took out of the text, in the order found.
  const std::vector<std::string>& removedComments() const { return removedComments_; }

  // The text of `value` put where a scalar of `style` stood: a quoted value keeps its quotes
  // where they can hold it, a plain one stays plain where that reads back the same.
  static std::string scalarText(const YAMLValue& value, YAMLSourceMap::Style style);

private:
  using Node = YAMLSourceMap::Node;
  using Entry = YAMLSourceMap::Entry;

  void replaceValue(const YAMLSourceMap& map, const Entry& entry, const YAMLValue& value);
  void insertEntry(const YAMLSourceMap& map, const std::string& key, const YAMLValue& value,
                   const Node& mapNode);
  void startDocument(const YAMLSourceMap& map, const std::string& key, const YAMLValue& value);

  void replace(const YAMLSourceMap& map, std::size_t from, std::size_t to, std::string_view with);
  // Whole lines `first` through `last`, with their LFs.
  void replaceLines(const YAMLSourceMap& map, std::size_t first, std::size_t last,
                    std::string_view with);
  void recordComments(const YAMLSourceMap& map, std::size_t first, std::size_t last);

  std::string body_;
  std::vector<std::string> headerComments_;
  std::vector<std::string> removedComments_;
};

}  // namespace pierwick
