// What a folder's Procfile.dev or Procfile lists: named process types and their commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/detect/detection_files.h"

namespace pierwick {

struct ProcfileEntry {
  std::string name;  // the process type, such as "web"
  std::string command;

  bool operator==(const ProcfileEntry&) const = default;
};

struct ProcfileFacts {
  std::string evidence;                // the Procfile read: Procfile.dev wins over Procfile
  std::vector<ProcfileEntry> entries;  // in file order

  bool operator==(const ProcfileFacts&) const = default;
};

namespace StackDetector {

std::optional<ProcfileFacts> procfileFacts(const DetectionFiles& files);
// One line "name: command"; nothing for a comment, a name with other characters than letters,
// digits, "_" and "-", or a line with no command.
std::optional<ProcfileEntry> procfileEntry(std::string_view line);

}  // namespace StackDetector
}  // namespace pierwick
