#include "core/config/dependency_graph.h"

#include <algorithm>
#include <string_view>

namespace pierwick {
namespace {

std::vector<std::pair<std::string, std::vector<std::string>>> pairsOf(const AppConfig& config) {
  std::vector<std::pair<std::string, std::vector<std::string>>> pairs;
  pairs.reserve(config.services.size());
  for (const ServiceConfig& service : config.services) {
    pairs.emplace_back(service.name, service.dependsOn);
  }
  return pairs;
}

}  // namespace

DependencyGraph::DependencyGraph(const AppConfig& config) : DependencyGraph(pairsOf(config)) {}

DependencyGraph::DependencyGraph(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& services) {
  for (const auto& [name, dependsOn] : services) {
    order.push_back(name);
  }
  const std::set<std::string> known(order.begin(), order.end());
  for (const auto& [name, dependsOn] : services) {
    std::vector<std::string>& list = deps[name];
    list.clear();
    for (const std::string& dependency : dependsOn) {
      if (known.contains(dependency)) {
        list.push_back(dependency);
      } else {
        missing.push_back(MissingDependency{name, dependency});
      }
    }
  }
}

const std::vector<std::string>& DependencyGraph::dependencies(const std::string& name) const {
  static const std::vector<std::string> none;
  const auto found = deps.find(name);
  return found == deps.end() ? none : found->second;
}

std::set<std::string> DependencyGraph::requiredServices(const std::string& name) const {
  std::set<std::string> result;
  std::vector<std::string> work{name};
  while (!work.empty()) {
    std::string next = std::move(work.back());
    work.pop_back();
    if (result.insert(next).second) {
      const std::vector<std::string>& needed = dependencies(next);
      work.insert(work.end(), needed.begin(), needed.end());
    }
  }
  return result;
}

std::set<std::string> DependencyGraph::dependents(const std::string& name) const {
  // Who needs each service, gathered once: scanning every list for each service reached would
  // grow with the square of the services.
  std::map<std::string_view, std::vector<std::string_view>> neededBy;
  for (const std::string& service : order) {
    for (const std::string& dependency : dependencies(service)) {
      neededBy[dependency].push_back(service);
    }
  }
  std::set<std::string> result;
  std::vector<std::string_view> work{name};
  while (!work.empty()) {
    const std::string_view next = work.back();
    work.pop_back();
    const auto found = neededBy.find(next);
    if (found == neededBy.end()) {
      continue;
    }
    for (const std::string_view service : found->second) {
      if (result.emplace(service).second) {
        work.push_back(service);
      }
    }
  }
  result.erase(name);
  return result;
}

std::vector<std::vector<std::string>> DependencyGraph::cycles() const {
  struct Visit {
    std::string name;
    std::size_t next = 0;
  };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::vector<Visit> stack;
  std::vector<std::vector<std::string>> found;
  std::size_t names = 0;  // in the cycles found

  for (const std::string& start : order) {
    if (marks.contains(start)) {
      continue;
    }
    marks[start] = Mark::visiting;
    path.push_back(start);
    stack.push_back(Visit{start});
    while (!stack.empty()) {
      Visit& top = stack.back();
      const std::vector<std::string>& needed = dependencies(top.name);
      if (top.next < needed.size()) {
        const std::string dependency = needed[top.next++];
        const auto mark = marks.find(dependency);
        if (mark == marks.end()) {
          marks[dependency] = Mark::visiting;
          path.push_back(dependency);
          stack.push_back(Visit{dependency});
        } else if (mark->second == Mark::visiting) {
          const auto from = std::find(path.begin(), path.end(), dependency);
          std::vector<std::string> cycle(from, path.end());
          cycle.push_back(dependency);
          names += cycle.size();
          found.push_back(std::move(cycle));
          if (found.size() == maxCycles || names >= maxCycleNames) {
            return found;
          }
        }
        continue;
      }
      marks[top.name] = Mark::done;
      path.pop_back();
      stack.pop_back();
    }
  }
  return found;
}

std::vector<std::vector<std::string>> DependencyGraph::stages() const {
  // The depth of a service is one more than its deepest dependency; an edge back into the
  // services being measured (a cycle) counts as depth 0 and is not remembered.
  struct Visit {
    std::string name;
    std::size_t next = 0;
    std::size_t best = 0;
  };
  std::map<std::string, std::size_t> memo;
  std::set<std::string> inProgress;
  for (const std::string& start : order) {
    if (memo.contains(start)) {
      continue;
    }
    std::vector<Visit> stack;
    inProgress.insert(start);
    stack.push_back(Visit{start});
    while (!stack.empty()) {
      Visit& top = stack.back();
      const std::vector<std::string>& needed = dependencies(top.name);
      if (top.next < needed.size()) {
        const std::string dependency = needed[top.next++];
        if (const auto known = memo.find(dependency); known != memo.end()) {
          top.best = std::max(top.best, known->second + 1);
        } else if (inProgress.contains(dependency)) {
          top.best = std::max<std::size_t>(top.best, 1);
        } else {
          inProgress.insert(dependency);
          stack.push_back(Visit{dependency});
        }
        continue;
      }
      const std::size_t depth = top.best;
      inProgress.erase(top.name);
      memo[top.name] = depth;
      stack.pop_back();
      if (!stack.empty()) {
        stack.back().best = std::max(stack.back().best, depth + 1);
      }
    }
  }
  if (order.empty()) {
    return {};
  }
  std::size_t deepest = 0;
  for (const auto& [name, depth] : memo) {
    deepest = std::max(deepest, depth);
  }
  std::vector<std::vector<std::string>> result(deepest + 1);
  for (const std::string& name : order) {
    result[memo[name]].push_back(name);
  }
  return result;
}

std::vector<std::vector<std::string>> DependencyGraph::stagesWithin(
    const std::set<std::string>& names) const {
  std::vector<std::vector<std::string>> result;
  for (const std::vector<std::string>& stage : stages()) {
    std::vector<std::string> kept;
    std::copy_if(stage.begin(), stage.end(), std::back_inserter(kept),
                 [&](const std::string& name) { return names.contains(name); });
    if (!kept.empty()) {
      result.push_back(std::move(kept));
    }
  }
  return result;
}

}  // namespace pierwick
