#include "core/detect/ruby_facts.h"

#include "core/detect/detect_pattern.h"

namespace pierwick::StackDetector {

std::optional<RubyFacts> rubyFacts(const DetectionFiles& files) {
  // The closing quote right after the name keeps rails-html-sanitizer out.
  static const DetectPattern railsGem(R"((?m)^\s*gem\s+["']rails["'])");
  RubyFacts facts{files.path("Gemfile")};
  if (!files.source.exists(facts.evidence)) {
    return std::nullopt;
  }
  const std::optional<std::string> gemfile =
      files.source.readText(facts.evidence, detectionReadLimit);
  facts.rails = gemfile && railsGem.matches(*gemfile);
  facts.hasBinRails = files.source.exists(files.path("bin/rails"));
  return facts;
}

}  // namespace pierwick::StackDetector
