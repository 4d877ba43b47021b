#include "core/activity/history_dedupe.h"

#include <cstddef>
#include <unordered_map>
#include <utility>

namespace pierwick::HistoryDedupe {
namespace {

struct Key {
  bool isRun;
  Uuid id;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& key) const noexcept {
    return std::hash<Uuid>{}(key.id) ^ static_cast<std::size_t>(key.isRun);
  }
};

Key keyOf(const HistoryLine& line) {
  if (const auto* run = std::get_if<RunRecord>(&line.record)) {
    return {true, run->id.raw};
  }
  return {false, std::get<SessionRecord>(line.record).id.raw};
}

bool isRecovered(const HistoryLine& line) {
  if (const auto* run = std::get_if<RunRecord>(&line.record)) {
    return run->reason == RunEndReason::recovered;
  }
  return std::get<SessionRecord>(line.record).recovered;
}

int priorityOf(const HistoryLine& line) {
  return (line.isLive() ? 0 : 2) + (isRecovered(line) ? 0 : 1);
}

}  // namespace

std::vector<HistoryLine> dedupe(std::vector<HistoryLine> lines) {
  struct Kept {
    std::size_t slot;
    int priority;
  };
  std::unordered_map<Key, Kept, KeyHash> kept;
  kept.reserve(lines.size());
  std::vector<HistoryLine> result;
  result.reserve(lines.size());
  for (HistoryLine& line : lines) {
    const int priority = priorityOf(line);
    const auto [found, isNew] = kept.try_emplace(keyOf(line), Kept{result.size(), priority});
    if (isNew) {
      result.push_back(std::move(line));
    } else if (priority >= found->second.priority) {
      found->second.priority = priority;
      result[found->second.slot] = std::move(line);
    }
  }
  return result;
}

}  // namespace pierwick::HistoryDedupe
