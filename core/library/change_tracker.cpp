#include "core/library/change_tracker.h"

#include <algorithm>
#include <utility>

#include "core/base/json.h"
#include "core/config/unicode_text.h"

namespace pierwick {
namespace ChangeTracker {
namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

void compareHeads(const ChangeBaseline& baseline, const ChangeInputs& inputs,
                  ProjectChanges& result) {
  if (!inputs.head || baseline.head == inputs.head) {
    return;
  }
  result.headChanged = true;
  if (!baseline.head) {
    return;
  }
  std::visit(Overloaded{
                 [&](const HistoryRelation::Ahead& ahead) { result.newCommits = ahead.count; },
                 [](const HistoryRelation::AheadUncounted&) {},
                 [&](const HistoryRelation::Rewritten&) { result.historyRewritten = true; },
             },
             inputs.history.value);
}

// Every lockfile path of either side once, in code-point order of their composed forms.
std::vector<std::string> lockfilePaths(const ChangeBaseline& baseline, const ChangeInputs& inputs) {
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& [path, digest] : baseline.lockfiles) {
    keyed.emplace_back(canonicalForm(path), path);
  }
  for (const auto& [path, digest] : inputs.hashes) {
    if (!baseline.lockfiles.contains(path)) {
      keyed.emplace_back(canonicalForm(path), path);
    }
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> paths;
  paths.reserve(keyed.size());
  for (auto& [key, path] : keyed) {
    paths.push_back(std::move(path));
  }
  return paths;
}

std::optional<std::string> digestOf(const std::map<std::string, std::string>& digests,
                                    const std::string& path) {
  const auto found = digests.find(path);
  if (found == digests.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace

ProjectChanges changes(const ChangeBaseline& baseline, const ChangeInputs& inputs) {
  ProjectChanges result;
  compareHeads(baseline, inputs, result);
  if (inputs.head && baseline.head && baseline.branch != inputs.branch) {
    result.branchChanged = BranchChange{baseline.branch, inputs.branch};
  }
  for (const std::string& path : lockfilePaths(baseline, inputs)) {
    if (auto entry = changedLockfile(path, baseline, inputs)) {
      result.changedLockfiles.push_back(std::move(*entry));
    }
  }
  return result;
}

std::optional<TrackedFile> changedLockfile(const std::string& path, const ChangeBaseline& baseline,
                                           const ChangeInputs& inputs) {
  if (digestOf(baseline.lockfiles, path) == digestOf(inputs.hashes, path)) {
    return std::nullopt;
  }
  const auto tracked = std::find_if(inputs.tracked.begin(), inputs.tracked.end(),
                                    [&](const TrackedFile& file) { return file.path == path; });
  if (tracked != inputs.tracked.end()) {
    return *tracked;
  }
  const std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  return TrackedFile{path, std::nullopt, folder.empty() ? "." : std::move(folder), false};
}

ChangeBaseline baselineOf(const ChangeInputs& inputs, LibraryDate capturedAt) {
  return ChangeBaseline{capturedAt, inputs.head, inputs.branch, inputs.hashes};
}

}  // namespace ChangeTracker

void to_json(json& value, const BranchChange& change) {
  value = json::object();
  putOptional(value, "from", change.from);
  putOptional(value, "to", change.to);
}

void from_json(const json& value, BranchChange& change) {
  change.from = getOptional<std::string>(value, "from");
  change.to = getOptional<std::string>(value, "to");
}

void to_json(json& value, const ProjectChanges& changes) {
  value = json{{"headChanged", changes.headChanged},
               {"historyRewritten", changes.historyRewritten},
               {"changedLockfiles", changes.changedLockfiles}};
  putOptional(value, "newCommits", changes.newCommits);
  putOptional(value, "branchChanged", changes.branchChanged);
}

void from_json(const json& value, ProjectChanges& changes) {
  changes.headChanged = getRequired<bool>(value, "headChanged");
  changes.newCommits = getOptional<std::int64_t>(value, "newCommits");
  changes.branchChanged = getOptional<BranchChange>(value, "branchChanged");
  changes.historyRewritten = getRequired<bool>(value, "historyRewritten");
  changes.changedLockfiles = getRequired<std::vector<TrackedFile>>(value, "changedLockfiles");
}

}  // namespace pierwick
