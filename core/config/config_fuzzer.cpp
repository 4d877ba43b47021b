// libFuzzer target over what a downloaded project can hand the engine: the YAML text of its
// configuration, through parsing, overlay merging, decoding and the graph checks. Any crash,
// sanitizer report or hang is a fault; issues are the expected outcome of most inputs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/config/config_document.h"
#include "core/config/config_node.h"
#include "core/config/service_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pierwick;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ConfigNode::parse(text, "pierwick.yaml");
  const ConfigNode* root = std::get_if<ConfigNode>(&parsed);
  if (root == nullptr) {
    (void)std::get<ConfigIssue>(parsed).description();
    return 0;
  }
  // The text as its own overlay exercises merging without a second input.
  const ConfigNode merged = ConfigNode::merge(*root, *root);
  (void)(merged == *root);

  DecodeContext context;
  const std::optional<AppConfig> config = decodeConfigRoot(merged, context);
  if (config) {
    (void)serviceGraphIssues(*config, context.keyLocations, "pierwick.yaml");
    (void)canonicalJSON(json(*config));
  }
  return 0;
}
