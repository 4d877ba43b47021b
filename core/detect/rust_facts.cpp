#include "core/detect/rust_facts.h"

namespace pierwick::StackDetector {

std::optional<RustFacts> rustFacts(const DetectionFiles& files) {
  RustFacts facts{files.path("Cargo.toml")};
  if (!files.source.exists(facts.evidence)) {
    return std::nullopt;
  }
  if (files.source.exists(files.path("src/main.rs"))) {
    facts.runnable = true;
  } else {
    const std::optional<std::string> manifest =
        files.source.readText(facts.evidence, detectionReadLimit);
    facts.runnable = manifest && manifest->find("[[bin]]") != std::string::npos;
  }
  return facts;
}

}  // namespace pierwick::StackDetector
