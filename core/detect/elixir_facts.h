// What a folder's mix.exs shows: Elixir, whether it is a Phoenix app, and its development port.
#pragma once

#include <optional>
#include <string>

#include "core/detect/detection_files.h"

namespace pierwick {

struct ElixirFacts {
  std::string evidence;     // the folder's mix.exs
  bool phoenix = false;     // mix.exs lists the phoenix dependency
  std::optional<int> port;  // from config/dev.exs, Phoenix or not

  bool operator==(const ElixirFacts&) const = default;
};

namespace StackDetector {

std::optional<ElixirFacts> elixirFacts(const DetectionFiles& files);

}  // namespace StackDetector
}  // namespace pierwick
