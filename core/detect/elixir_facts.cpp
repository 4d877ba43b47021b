#include "core/detect/elixir_facts.h"

#include "core/detect/decimal_number.h"
#include "core/detect/detect_pattern.h"

namespace pierwick::StackDetector {

std::optional<ElixirFacts> elixirFacts(const DetectionFiles& files) {
  static const DetectPattern phoenixDependency(R"(\{\s*:phoenix\s*,)");
  static const DetectPattern portSetting(R"(\bport:\s*(\d{2,5})\b)");
  ElixirFacts facts;
  facts.evidence = files.path("mix.exs");
  if (!files.source.exists(facts.evidence)) {
    return std::nullopt;
  }
  const std::optional<std::string> mix = files.source.readText(facts.evidence, detectionReadLimit);
  facts.phoenix = mix && phoenixDependency.matches(*mix);
  if (const auto config = files.source.readText(files.path("config/dev.exs"), detectionReadLimit)) {
    if (const auto match = portSetting.firstMatch(*config)) {
      facts.port = decimalNumber((*match)[1]);
    }
  }
  return facts;
}

}  // namespace pierwick::StackDetector
