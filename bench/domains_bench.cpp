// Domain planning and the claims file: DomainPlanner::plan over registries of 10, 100 and 1,000
// apps (three services and one worktree copy each, every claim already held, as when the engine
// replans after an edit), which should grow near-linearly; and reading a 1 MB "domains.json"
// member by member, set against nlohmann's plain parse of the same bytes (the goal is at most
// 1.5 times the parse).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/base/json.h"
#include "core/domains/domain_claim_store.h"
#include "core/domains/domain_planner.h"

namespace pierwick {
namespace {

AppID appNumber(int index) {
  return AppID{*Uuid::parse(fmt::format("{:08X}-0000-4000-8000-{:012X}", index, index))};
}

RoutingSurface surfaceOf(int index, std::int64_t offset) {
  const std::int64_t base = 3000 + index * 3 % 20000;
  return RoutingSurface{
      std::nullopt,
      {{"web", RoutingSurface::Service{"web", base + offset, true, false}},
       {"api", RoutingSurface::Service{"api", base + 1 + offset, false, false}},
       {"worker", RoutingSurface::Service{"worker", base + 2 + offset, false, true}}}};
}

std::vector<DomainPlanInput> registryOf(int apps) {
  std::vector<DomainPlanInput> inputs;
  for (int index = 0; index < apps; ++index) {
    const RoutingSurface surface = surfaceOf(index, 0);
    inputs.push_back(DomainPlanInput{appNumber(index),
                                     fmt::format("App {}", index),
                                     fmt::format("/home/ann/code/app-{}", index),
                                     surface,
                                     surface,
                                     {},
                                     true,
                                     std::nullopt});
  }
  for (int index = 0; index < apps; ++index) {
    const RoutingSurface surface = surfaceOf(index, 100);
    inputs.push_back(DomainPlanInput{appNumber(apps + index),
                                     fmt::format("App {} (feat)", index),
                                     fmt::format("/home/ann/code/app-{}-feat", index),
                                     surface,
                                     surface,
                                     {},
                                     true,
                                     WorktreePlanInput{appNumber(index), "feat"}});
  }
  return inputs;
}

void planApps(benchmark::State& state) {
  const std::vector<DomainPlanInput> inputs = registryOf(static_cast<int>(state.range(0)));
  const RecordDate now = recordDate(currentDate());
  // The steady state: every app already holds its claim.
  const DomainClaims claims =
      DomainPlanner::plan(inputs, {}, {}, ClaimsOpen{}, 7443, now).newClaims;
  for (auto _ : state) {
    DomainPlanResult result = DomainPlanner::plan(inputs, claims, {}, ClaimsOpen{}, 7443, now);
    benchmark::DoNotOptimize(result);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(planApps)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

// About 1 MB of claims as the store writes them, each with two worktree reservations, and one
// member in ten that does not read as a claim.
std::string claimsFileOf1MB() {
  LenientEntries<DomainClaim> file;
  const RecordDate claimedAt = recordDate(currentDate());
  for (int index = 0; file.entries.size() < 2400; ++index) {
    const std::string slug = fmt::format("app-{}", index);
    if (index % 10 == 9) {
      file.raw.emplace(slug, json{{"app", "gone"}, {"projectPath", "/x"}}.get<JSONValue>());
      continue;
    }
    DomainClaim claim{appNumber(index), fmt::format("/home/ann/code/app-{}", index), claimedAt, {}};
    for (const char* label : {"feat", "fix"}) {
      claim.worktreeLabels[label] = WorktreeLabelReservation{
          appNumber(index + 100000), fmt::format("/home/ann/code/app-{}-{}", index, label),
          fmt::format("/home/ann/code/app-{}/.git", index),
          fmt::format("/home/ann/code/app-{}/.git/worktrees/{}", index, label), claimedAt};
    }
    file.entries.emplace(slug, std::move(claim));
  }
  return encodeLenientFile(file);
}

void lenientDecode(benchmark::State& state) {
  const std::string bytes = claimsFileOf1MB();
  for (auto _ : state) {
    LenientEntries<DomainClaim> file = decodeLenientFile<DomainClaim>(bytes);
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(lenientDecode)->Unit(benchmark::kMillisecond);

void plainParse(benchmark::State& state) {
  const std::string bytes = claimsFileOf1MB();
  for (auto _ : state) {
    json parsed = json::parse(bytes);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(plainParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pierwick
