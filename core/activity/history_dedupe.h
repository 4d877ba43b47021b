// HistoryDedupe: one line per record after reading. A retried batch can leave a record in a
// month file twice, queries add live copies of open records, and recovery may close a record that
// its own process later finished; the better copy wins: finished over live, normal over
// recovered, and among equals the later line.
#pragma once

#include <vector>

#include "core/activity/history_records.h"

namespace pierwick::HistoryDedupe {

// One line per run id and per session id (the two kinds never match), each key at the position
// of its first line, holding its best copy.
std::vector<HistoryLine> dedupe(std::vector<HistoryLine> lines);

}  // namespace pierwick::HistoryDedupe
