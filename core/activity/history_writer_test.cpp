#include "core/activity/history_writer.h"

#include <limits>
#include <mutex>

#include <gtest/gtest.h>

#include "core/activity/activity_test_support.h"
#include "core/testing/file_contents.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using test::utc;
namespace fs = std::filesystem;
using Outcome = HistoryWriter::Outcome;

HistoryLine line(int number) {
  RunRecord run;
  run.id = RunID{test::fixedUuid(number)};
  run.start = utc("2024-05-01T10:00:00Z");
  run.end = utc("2024-05-01T11:00:00Z");
  return HistoryLine{run};
}

int numberOf(const EncodedLine& encoded) {
  const std::string text = std::get<RunRecord>(encoded.line.record).id.description();
  return std::stoi(text.substr(24));
}

// A store that fails while told to, and remembers what each attempt carried.
struct FailingStore {
  std::mutex mutex;
  bool failing = false;
  std::vector<std::vector<int>> attempts;

  HistoryWriter::Attempt attempt() {
    return [this](const std::vector<EncodedLine>& lines, const std::optional<OpenActivity>&) {
      const std::lock_guard guard(mutex);
      std::vector<int> numbers;
      for (const EncodedLine& encoded : lines) {
        numbers.push_back(numberOf(encoded));
      }
      attempts.push_back(numbers);
      if (failing) {
        throw PierwickError::posix("write 2024-05.jsonl", ENOSPC);
      }
    };
  }
  void setFailing(bool value) {
    const std::lock_guard guard(mutex);
    failing = value;
  }
};

// Outcomes as "<caller> <outcome>", in the order they arrived.
struct Heard {
  std::mutex mutex;
  std::vector<std::string> outcomes;
  HistoryWriter::Completion completion(std::string caller) {
    return [this, caller](Outcome outcome) {
      static const char* const names[] = {"written", "failed", "writtenAfterRetry", "dropped"};
      const std::lock_guard guard(mutex);
      outcomes.push_back(caller + " " + names[static_cast<int>(outcome)]);
    };
  }
};

class HistoryWriterTest : public ::testing::Test {
protected:
  BlockingPool pool{2};
  FailingStore store;
  Heard heard;
  void flush(HistoryWriter& writer) { test::runBlocking(writer.flush()); }
};

TEST_F(HistoryWriterTest, AFailedWriteHearsOfItsRetryBeforeTheNextWritesOwnOutcome) {
  HistoryWriter writer(pool, store.attempt(), 10);
  store.setFailing(true);
  writer.write({line(1)}, std::nullopt, heard.completion("first"));
  flush(writer);
  EXPECT_EQ(writer.lastError(), "write 2024-05.jsonl: No space left on device");
  store.setFailing(false);
  writer.write({line(2)}, std::nullopt, heard.completion("second"));
  flush(writer);
  EXPECT_EQ(heard.outcomes, (std::vector<std::string>{"first failed", "first writtenAfterRetry",
                                                      "second written"}));
  EXPECT_EQ(store.attempts.back(), (std::vector<int>{1, 2}));
  EXPECT_EQ(writer.lastError(), std::nullopt);
}

TEST_F(HistoryWriterTest, TheBacklogKeepsTheNewestLinesAndCallers) {
  HistoryWriter writer(pool, store.attempt(), 3);
  store.setFailing(true);
  writer.write({line(1), line(2)}, std::nullopt, heard.completion("a"));
  writer.write({line(3), line(4)}, std::nullopt, heard.completion("b"));
  writer.write({}, std::nullopt, heard.completion("c"));
  writer.write({}, std::nullopt, heard.completion("d"));
  flush(writer);
  EXPECT_EQ(store.attempts[1], (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(store.attempts[2], (std::vector<int>{2, 3, 4}));  // one line was dropped
  EXPECT_EQ(heard.outcomes, (std::vector<std::string>{"a failed", "b failed", "c failed",
                                                      "a dropped", "d failed"}));
}

TEST_F(HistoryWriterTest, FlushRetriesOnlyAPendingBacklog) {
  HistoryWriter writer(pool, store.attempt(), 10);
  writer.write({line(1)}, std::nullopt);
  flush(writer);
  EXPECT_EQ(store.attempts.size(), 1u);
  store.setFailing(true);
  writer.write({line(2)}, std::nullopt);
  flush(writer);
  EXPECT_EQ(store.attempts.size(), 3u);  // the write, then the flush's retry
  store.setFailing(false);
  flush(writer);
  flush(writer);
  EXPECT_EQ(store.attempts.size(), 4u);
  EXPECT_EQ(store.attempts.back(), std::vector<int>{2});
  EXPECT_EQ(writer.lastError(), std::nullopt);
}

TEST_F(HistoryWriterTest, DropsALineThatCannotBeEncodedAndWritesTheOthers) {
  HistoryWriter writer(pool, store.attempt(), 10);
  HistoryLine broken = line(2);
  std::get<RunRecord>(broken.record).awake = std::numeric_limits<double>::quiet_NaN();
  writer.write({line(1), broken, line(3)}, std::nullopt, heard.completion("w"));
  writer.write({line(4)}, std::nullopt, heard.completion("x"));
  flush(writer);
  EXPECT_EQ(store.attempts, (std::vector<std::vector<int>>{{1, 3}, {4}}));
  EXPECT_EQ(heard.outcomes, (std::vector<std::string>{"w written", "x written"}));
}

TEST(HistoryWriter, WritesTheCheckpointEvenWithoutLines) {
  test::TempDir dir;
  BlockingPool pool(2);
  ActivityStore store(pool, dir.path(), ActivityCalendar("UTC", "en_US"));
  const ProcessBirth owner{77, 1, 2, "boot"};
  const auto writer = HistoryWriter::forStore(pool, store, owner);
  OpenActivity open{owner, utc("2024-05-01T10:00:00Z"), {}, {}};
  open.runs.push_back(OpenRun{RunID{test::fixedUuid(5)}, AppID{test::fixedUuid(6)}, "web",
                              std::nullopt, utc("2024-05-01T09:00:00Z"), true, std::nullopt});
  Heard heard;
  writer->write({}, open, heard.completion("open"));
  test::runBlocking(writer->flush());
  const fs::path file = dir.path() / "history" / "open.json";
  EXPECT_EQ(json::parse(test::contentOf(file)).get<std::vector<OpenActivity>>(),
            std::vector<OpenActivity>{open});
  writer->write({}, std::nullopt, heard.completion("closed"));
  test::runBlocking(writer->flush());
  EXPECT_EQ(test::contentOf(file), "[]");
  EXPECT_EQ(heard.outcomes, (std::vector<std::string>{"open written", "closed written"}));
}

}  // namespace
}  // namespace pierwick
