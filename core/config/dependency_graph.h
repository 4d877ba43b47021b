// DependencyGraph: the depends_on lists of one configuration as start and stop order. It never
// fails: names that match no service are set aside in `missing`, and every operation tolerates
// cycles (the configuration checks report them). Walks keep their own stacks, since a
// configuration from a downloaded project may chain more services than the call stack holds.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/config/app_config.h"

namespace pierwick {

class DependencyGraph {
public:
  struct MissingDependency {
    std::string service;     // whose list holds the entry
    std::string dependency;  // the name that matches no service
    bool operator==(const MissingDependency&) const = default;
  };
  enum class Mark { visiting, done };

  explicit DependencyGraph(const AppConfig& config);
  // (name, dependsOn) pairs in configuration order.
  explicit DependencyGraph(
      const std::vector<std::pair<std::string, std::vector<std::string>>>& services);

  // Its known dependencies, repeats kept; empty for a name that is no service.
  const std::vector<std::string>& dependencies(const std::string& name) const;
  // The name itself and everything it needs, transitively.
  std::set<std::string> requiredServices(const std::string& name) const;
  // Every service that needs the name, transitively; never the name itself.
  std::set<std::string> dependents(const std::string& name) const;
  // Where services that all need each other close a cycle at every edge, each as long as the
  // walk's path, a downloaded file of a few hundred services would ask for gigabytes of names.
  // The walk stops after maxCycles cycles, or once the cycles found hold maxCycleNames names:
  // a chain of a hundred thousand services closed a hundred times is as bad.
  static constexpr std::size_t maxCycles = 100;
  static constexpr std::size_t maxCycleNames = 100'000;

  // Each cycle starts and ends with the same name, in the order the walk closed them; only the
  // first ones closed, within the limits above, and always the first one whole.
  std::vector<std::vector<std::string>> cycles() const;
  // Services grouped by depth, stage 0 first; a cycle can leave a stage empty.
  std::vector<std::vector<std::string>> stages() const;
  std::vector<std::vector<std::string>> stagesWithin(const std::set<std::string>& names) const;

  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> deps;
  std::vector<MissingDependency> missing;

  bool operator==(const DependencyGraph&) const = default;
};

}  // namespace pierwick
