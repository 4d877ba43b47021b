// Tests of a runner's log on a manual clock: when lines leave and in which batches, the quiet time
// of an unterminated line and the timer that fired too late to be cancelled, the end of a run's
// output, and the fold that keeps a stalled consumer's queue within the caps.
//
// The test's thread is the only one that runs the context, and it calls the log only between
// polls, so every call is on the log's strand in effect; a poll then runs whatever the call or an
// advance of the clock set going.
#include "core/logs/run_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "core/base/manual_clock.h"

namespace pierwick {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

const RunID first = RunID::random();
const RunID second = RunID::random();

struct Fixture {
  asio::io_context context;
  ManualClock clock;
  RunLogTunables tunables;
  std::vector<std::pair<RunID, std::vector<std::string>>> batches;
  std::shared_ptr<RunLog> log =
      RunLog::create(asio::make_strand(context.get_executor()), clock, tunables,
                     [this](const RunID& runID, std::vector<StyledLine> lines) {
                       std::vector<std::string> texts;
                       for (const StyledLine& line : lines) {
                         texts.push_back(line.text());
                       }
                       batches.emplace_back(runID, std::move(texts));
                     });

  void poll() {
    context.restart();
    context.poll();
  }
  void advance(Duration by) {
    clock.advance(by);
    poll();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> all;
    for (const StyledLine& line : log->page(std::nullopt, 100).lines) {
      all.push_back(line.text());
    }
    return all;
  }
};

TEST(RunLog, LinesLeaveAfterTheFlushIntervalInOneBatchPerRun) {
  Fixture fixture;
  fixture.log->appendSystemLine("▸ starting", first);
  fixture.log->appendOutput("one\ntwo\n", first);
  fixture.log->appendSystemLine("▸ starting", second);
  fixture.poll();
  EXPECT_THAT(fixture.batches, IsEmpty());

  fixture.advance(fixture.tunables.flushInterval);
  EXPECT_THAT(fixture.batches, ElementsAre(Pair(first, ElementsAre("▸ starting", "one", "two")),
                                           Pair(second, ElementsAre("▸ starting"))));

  // flush() sends at once, and nothing is sent twice.
  fixture.log->appendSystemLine("▸ now", second);
  fixture.log->flush();
  fixture.advance(fixture.tunables.flushInterval);
  EXPECT_EQ(fixture.batches.size(), 3u);
  EXPECT_THAT(fixture.batches.back(), Pair(second, ElementsAre("▸ now")));
}

TEST(RunLog, AnUnterminatedLineBecomesALineAfterTheOutputIsQuiet) {
  Fixture fixture;
  const Duration delay = fixture.tunables.partialLineDelay;
  fixture.log->appendOutput("a\nb", first);
  fixture.poll();
  EXPECT_THAT(fixture.texts(), ElementsAre("a"));

  // More output restarts the quiet time.
  fixture.advance(delay - Duration::milliseconds(50));
  fixture.log->appendOutput("c", first);
  fixture.poll();
  fixture.advance(Duration::milliseconds(50));
  EXPECT_THAT(fixture.texts(), ElementsAre("a"));
  fixture.advance(delay);
  EXPECT_THAT(fixture.texts(), ElementsAre("a", "bc"));

  // Completing the line stops the wait: no piece of it leaves on its own.
  fixture.log->appendOutput("d", first);
  fixture.poll();
  fixture.log->appendOutput("e\n", first);
  fixture.poll();
  fixture.advance(delay);
  EXPECT_THAT(fixture.texts(), ElementsAre("a", "bc", "de"));
}

// The partial-line timer's wait has ended and its step is on its way to the strand when more
// output arrives: the cancel comes too late, and only the generation keeps the step from cutting
// the line that the new output continues.
TEST(RunLog, APartialLineTimerThatFiredBeforeItsCancelDoesNothing) {
  Fixture fixture;
  const Duration delay = fixture.tunables.partialLineDelay;
  fixture.log->appendOutput("ab", first);
  fixture.poll();
  ASSERT_EQ(fixture.clock.sleeperCount(), 1u);
  fixture.clock.advance(delay);  // the timer wakes; its step has not run yet
  fixture.log->appendOutput("cd", first);
  fixture.poll();
  fixture.log->appendOutput("ef\n", first);
  fixture.poll();
  fixture.advance(delay);
  EXPECT_THAT(fixture.texts(), ElementsAre("abcdef"));
}

TEST(RunLog, TheEndOfARunsOutputKeepsItsLastLineAndNothingOfItsTerminal) {
  Fixture fixture;
  fixture.log->appendOutput("\x1b[31mred\x1b[1", first);  // red, and half an escape
  fixture.poll();
  fixture.log->endOutput(first);
  fixture.log->appendOutput("m plain\n", second);
  fixture.poll();
  fixture.advance(fixture.tunables.partialLineDelay);

  const LogPage page = fixture.log->page(std::nullopt, 10);
  ASSERT_EQ(page.lines.size(), 2u);
  EXPECT_EQ(page.lines[0].text(), "red");
  EXPECT_EQ(page.lines[0].runID, first);
  EXPECT_EQ(page.lines[1].text(), "m plain");
  ASSERT_EQ(page.lines[1].spans.size(), 1u);
  EXPECT_EQ(page.lines[1].spans[0].style, TextStyle::plain());
}

TEST(RunLog, TimersOfALogThatIsGoneDoNothing) {
  Fixture fixture;
  fixture.log->appendOutput("pending\nunterminated", first);
  fixture.poll();
  fixture.log.reset();
  fixture.advance(fixture.tunables.partialLineDelay);
  EXPECT_THAT(fixture.batches, IsEmpty());
}

TEST(RunLog, AFoldKeepsTheNewestLinesWithinTheCaps) {
  const auto lines = [](int from, int to) {
    std::vector<StyledLine> made;
    for (int number = from; number <= to; ++number) {
      StyledLine line;
      line.spans.push_back(StyledSpan{std::to_string(number), TextStyle::plain()});
      made.push_back(line);
    }
    return made;
  };
  const auto texts = [](const std::vector<StyledLine>& batch) {
    std::vector<std::string> all;
    for (const StyledLine& line : batch) {
      all.push_back(line.text());
    }
    return all;
  };
  struct Case {
    std::int64_t lineCap;
    std::int64_t byteCap;
    std::vector<std::string> kept;
  };
  const std::int64_t oneLine = LogBuffer::lineCost(1, 1);
  const Case cases[] = {
      {10, LogBuffer::defaultByteCap, {"1", "2", "3", "4", "5"}},
      {3, LogBuffer::defaultByteCap, {"3", "4", "5"}},
      {10, 2 * oneLine, {"4", "5"}},
      {10, 2 * oneLine - 1, {"5"}},
      {0, 0, {}},  // a line above the byte cap is not kept, as the log keeps none
  };
  for (const Case& current : cases) {
    SCOPED_TRACE(testing::Message()
                 << current.lineCap << " lines, " << current.byteCap << " bytes");
    std::vector<StyledLine> waiting = lines(1, 2);
    std::vector<StyledLine> arriving = lines(3, 5);
    RunLogTunables caps;
    caps.lineCap = current.lineCap;
    caps.byteCap = current.byteCap;
    RunLog::foldBatch(waiting, arriving, caps);
    EXPECT_EQ(texts(waiting), current.kept);
  }
}

}  // namespace
}  // namespace pierwick
