#include "core/detect/procfile_facts.h"

#include "core/base/text_trim.h"
#include "core/detect/detect_pattern.h"

namespace pierwick::StackDetector {

std::optional<ProcfileEntry> procfileEntry(std::string_view line) {
  static const DetectPattern entry(R"(^([A-Za-z0-9_-]+):\s*(.+)$)");
  const std::string_view trimmed = trimSpaces(line);
  if (trimmed.starts_with('#')) {
    return std::nullopt;
  }
  const auto match = entry.firstMatch(trimmed);
  if (!match) {
    return std::nullopt;
  }
  return ProcfileEntry{(*match)[1], std::string(trimSpaces((*match)[2]))};
}

std::optional<ProcfileFacts> procfileFacts(const DetectionFiles& files) {
  for (const std::string_view name : {"Procfile.dev", "Procfile"}) {
    ProcfileFacts facts{files.path(name), {}};
    if (!files.source.exists(facts.evidence)) {
      continue;
    }
    const std::string text = files.source.readText(facts.evidence, detectionReadLimit).value_or("");
    for (const std::string_view line : splitLines(text)) {
      if (std::optional<ProcfileEntry> entry = procfileEntry(line)) {
        facts.entries.push_back(std::move(*entry));
      }
    }
    return facts;
  }
  return std::nullopt;
}

}  // namespace pierwick::StackDetector
