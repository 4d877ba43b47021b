// Tests of the log ring: its two caps, its numbering across drops, and the pages readers use to
// follow a log and notice what they missed.
#include "core/logs/log_buffer.h"
#include "core/base/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pierwick {
namespace {

using ::testing::ElementsAreArray;

const RunID run = RunID::random();
const Date noon = *parseISO8601("2026-12-17T12:00:00Z");

ParsedLines linesOf(std::initializer_list<std::string> texts) {
  ParsedLines lines;
  for (const std::string& text : texts) {
    if (!text.empty()) {
      lines.appendPiece(text, TextStyle::plain());
    }
    lines.endLine(false);
  }
  return lines;
}

std::vector<std::int64_t> seqsOf(const LogPage& page) {
  std::vector<std::int64_t> seqs;
  for (const StyledLine& line : page.lines) {
    seqs.push_back(line.lineSeq);
  }
  return seqs;
}

TEST(LogBuffer, KeepsTheNewestLinesAndPagesAfterASequenceNumber) {
  LogBuffer buffer(3, LogBuffer::defaultByteCap);
  for (int line = 1; line <= 5; ++line) {
    buffer.append(linesOf({"line " + std::to_string(line)}), run, StyledLine::Kind::output, noon);
  }
  EXPECT_EQ(buffer.count(), 3);

  struct Case {
    std::optional<std::int64_t> after;
    std::int64_t limit;
    std::vector<std::int64_t> seqs;
  };
  const Case cases[] = {
      {std::nullopt, 10, {3, 4, 5}},
      {1, 10, {3, 4, 5}},  // dropped lines are skipped, not an error
      {4, 10, {5}},
      {5, 10, {}},
      {99, 10, {}},
      {INT64_MAX, INT64_MAX, {}},
      {INT64_MIN, 1, {3}},
      {std::nullopt, 2, {3, 4}},
      {std::nullopt, 0, {}},
      {std::nullopt, -5, {}},
      {2, 2147483647, {3, 4, 5}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.after) + " limit " + std::to_string(test.limit));
    const LogPage page = buffer.page(test.after, test.limit);
    EXPECT_THAT(seqsOf(page), ElementsAreArray(test.seqs));
    EXPECT_EQ(page.firstAvailableSeq, 3);
    EXPECT_EQ(page.lastSeq, 5);
  }
  EXPECT_EQ(buffer.page(4, 1).lines[0].text(), "line 5");
}

TEST(LogBuffer, ByteCapCountsTextPlusOverheadAndMayKeepNothing) {
  // Each line of 40 text bytes costs 104.
  const std::string forty(40, 'x');
  LogBuffer small(100, 100);
  const std::vector<StyledLine> returned =
      small.append(linesOf({forty, forty, forty}), run, StyledLine::Kind::output, noon);
  ASSERT_EQ(returned.size(), 3u);
  EXPECT_EQ(returned[2].lineSeq, 3);
  EXPECT_EQ(small.count(), 0);
  EXPECT_EQ(small.byteCount(), 0);
  const LogPage empty = small.page(std::nullopt, 10);
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_EQ(empty.firstAvailableSeq, 4);
  EXPECT_EQ(empty.lastSeq, 3);

  LogBuffer two(100, 2 * 104);
  two.append(linesOf({forty, forty, forty}), run, StyledLine::Kind::output, noon);
  EXPECT_EQ(two.count(), 2);
  EXPECT_EQ(two.byteCount(), 208);
  EXPECT_EQ(two.page(std::nullopt, 10).firstAvailableSeq, 2);
}

// A span's record outweighs a character of text, so a line of many spans costs more than one
// of the same text in one style; one span costs what the text + 64 rule says.
TEST(LogBuffer, ByteCapCountsEveryFurtherSpan) {
  ParsedLines striped;
  for (int index = 0; index < 100; ++index) {
    TextStyle style;
    style.bold = index % 2 == 1;
    striped.appendPiece("x", style);
  }
  striped.endLine(false);
  const std::int64_t stripedCost = 100 + 64 + 99 * LogBuffer::spanOverhead;
  EXPECT_EQ(LogBuffer::lineCost(100, 100), stripedCost);
  EXPECT_EQ(LogBuffer::lineCost(100, 1), 164);
  EXPECT_EQ(LogBuffer::lineCost(0, 0), 64);

  LogBuffer buffer(100, 2 * stripedCost);
  for (int line = 0; line < 3; ++line) {
    buffer.append(striped, run, StyledLine::Kind::output, noon);
  }
  EXPECT_EQ(buffer.count(), 2);
  EXPECT_EQ(buffer.byteCount(), 2 * stripedCost);
}

TEST(LogBuffer, EmptyAndDegenerateBuffers) {
  const LogBuffer empty;
  const LogPage page = empty.page(std::nullopt, 10);
  EXPECT_TRUE(page.lines.empty());
  EXPECT_EQ(page.firstAvailableSeq, 1);
  EXPECT_EQ(page.lastSeq, 0);

  LogBuffer zeroCaps(0, 0);  // behaves as caps of 1
  zeroCaps.append(linesOf({""}), run, StyledLine::Kind::output, noon);
  EXPECT_EQ(zeroCaps.count(), 0);  // even an empty line costs 64
  EXPECT_EQ(zeroCaps.lastSeq(), 1);
}

TEST(LogBuffer, SystemLinesAndNumberingAcrossRuns) {
  LogBuffer buffer(2, LogBuffer::defaultByteCap);
  const StyledLine started =
      buffer.appendSystemLine("▸ started", run, StyledLine::Kind::pierwick, noon);
  EXPECT_EQ(started.lineSeq, 1);
  EXPECT_EQ(started.spans, (std::vector<StyledSpan>{{"▸ started", TextStyle::plain()}}));
  EXPECT_TRUE(buffer.appendSystemLine("", run, StyledLine::Kind::pierwick, noon).spans.empty());

  // A restarted service keeps numbering where its log stood.
  const RunID next = RunID::random();
  const std::vector<StyledLine> lines =
      buffer.append(linesOf({"a", "b"}), next, StyledLine::Kind::output, noon);
  EXPECT_EQ(lines.front().lineSeq, 3);
  EXPECT_EQ(lines.back().runID, next);
  EXPECT_EQ(buffer.page(std::nullopt, 10).firstAvailableSeq, 3);
}

TEST(LogBuffer, StaysCorrectThroughManyCompactions) {
  LogBuffer buffer(100, LogBuffer::defaultByteCap);
  for (int batch = 0; batch < 50; ++batch) {
    ParsedLines lines;
    for (int line = 0; line < 97; ++line) {
      lines.appendPiece("12345678", TextStyle::plain());
      lines.endLine(false);
    }
    buffer.append(lines, run, StyledLine::Kind::output, noon);
  }
  EXPECT_EQ(buffer.count(), 100);
  EXPECT_EQ(buffer.byteCount(), 100 * (8 + 64));
  const LogPage page = buffer.page(4800, 1000);
  EXPECT_EQ(page.firstAvailableSeq, 4751);
  EXPECT_EQ(page.lastSeq, 4850);
  ASSERT_EQ(page.lines.size(), 50u);
  EXPECT_EQ(page.lines.front().lineSeq, 4801);
}

TEST(LogPageJSON, RoundTrips) {
  LogBuffer buffer;
  buffer.append(linesOf({"one", "two"}), run, StyledLine::Kind::output, noon);
  const LogPage page = buffer.page(std::nullopt, 10);
  const json encoded = page;
  EXPECT_EQ(encoded.get<LogPage>(), page);
  json missing = encoded;
  missing.erase("lastSeq");
  EXPECT_THROW(missing.get<LogPage>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
