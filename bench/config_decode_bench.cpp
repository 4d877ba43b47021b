// How long a project's configuration takes from text to checked value: parsing into the located
// tree, decoding, and the service graph checks. Run on every load and on every edit the config
// watcher sees, so a slow path here is felt as a lagging editor.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/config/config_document.h"
#include "core/config/config_node.h"
#include "core/config/service_graph.h"

namespace pierwick {
namespace {

// A project of `services` services, each depending on the one before it, with a health check,
// ports, restart and stop rules and an environment.
std::string projectText(int services) {
  std::string text = "name: bench\nenv: {NODE_ENV: development}\nservices:\n";
  for (int i = 0; i < services; ++i) {
    text += fmt::format(
        "  s{0}:\n    command: ./run --port {1}\n    ports: [{1}]\n"
        "    health: {{http: 'http://localhost:{1}/health', interval: 1s}}\n"
        "    restart: {{policy: on-failure, max_retries: 3}}\n    stop: {{signal: term}}\n"
        "    env: {{PORT: '{1}'}}\n{2}",
        i, 3000 + i, i == 0 ? "" : fmt::format("    depends_on: s{}\n", i - 1));
  }
  text += "actions:\n  seed: {run: ./seed, needs: s0}\n";
  return text;
}

void decodeProject(benchmark::State& state) {
  const std::string text = projectText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = ConfigNode::parse(text, "pierwick.yaml");
    DecodeContext context;
    const auto config = decodeConfigRoot(std::get<ConfigNode>(parsed), context);
    auto issues = serviceGraphIssues(*config, context.keyLocations, "pierwick.yaml");
    benchmark::DoNotOptimize(issues);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(decodeProject)->Arg(5)->Arg(200);

}  // namespace
}  // namespace pierwick
