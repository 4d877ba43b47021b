#include "core/detect/php_facts.h"

#include "core/detect/json_object.h"

namespace pierwick::StackDetector {

std::optional<PHPFacts> phpFacts(const DetectionFiles& files) {
  PHPFacts facts{files.path("composer.json")};
  if (!files.source.exists(facts.evidence)) {
    return std::nullopt;
  }
  const nlohmann::json manifest =
      jsonObject(files.source.readText(facts.evidence, detectionReadLimit).value_or(""))
          .value_or(nlohmann::json::object());
  const auto require = manifest.find("require");
  facts.laravel =
      require != manifest.end() && require->is_object() && require->contains("laravel/framework");
  facts.hasArtisan = files.source.exists(files.path("artisan"));
  return facts;
}

}  // namespace pierwick::StackDetector
