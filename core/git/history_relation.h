// HistoryRelation: how a project's current HEAD relates to the head it had when its change
// baseline was taken, as the history queries decide it.
#pragma once

#include <cstdint>
#include <variant>

namespace pierwick {

struct HistoryRelation {
  // HEAD descends from the baseline's head by `count` commits.
  struct Ahead {
    std::int64_t count;
    bool operator==(const Ahead&) const = default;
  };
  // HEAD descends from the baseline's head; the commits were not counted.
  struct AheadUncounted {
    bool operator==(const AheadUncounted&) const = default;
  };
  // The baseline's head is not an ancestor of HEAD: history was rewritten or the commit is gone.
  struct Rewritten {
    bool operator==(const Rewritten&) const = default;
  };

  std::variant<Ahead, AheadUncounted, Rewritten> value;

  static HistoryRelation ahead(std::int64_t count) { return {Ahead{count}}; }
  static HistoryRelation aheadUncounted() { return {AheadUncounted{}}; }
  static HistoryRelation rewritten() { return {Rewritten{}}; }
  bool operator==(const HistoryRelation&) const = default;
};

}  // namespace pierwick
