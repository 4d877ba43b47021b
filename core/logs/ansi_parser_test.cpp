// Tests of the ANSI parser: byte scripts of real terminal output against the lines and spans a
// log view must show, and the promise that chunk boundaries never change the result.
#include "core/logs/ansi_parser.h"
#include "core/base/json.h"

#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pierwick {
namespace {

using ::testing::ElementsAre;

const std::string esc = "\x1b";
const std::string euro = "\xE2\x82\xAC";

// The parser's lines, each with texts of its own.
std::vector<ParsedLine> feed(ANSIParser& parser, std::string_view bytes) {
  ParsedLines lines;
  parser.feed(bytes, lines);
  return lines.materialised();
}

std::optional<ParsedLine> finish(ANSIParser& parser) {
  ParsedLines lines;
  if (!parser.finish(lines)) {
    return std::nullopt;
  }
  return lines.materialised().front();
}

ParsedLine flushPartial(ANSIParser& parser, std::int64_t count) {
  ParsedLines lines;
  parser.flushPartial(count, lines);
  return lines.materialised().front();
}

std::vector<std::string> textsOf(const std::vector<ParsedLine>& lines) {
  std::vector<std::string> texts;
  for (const ParsedLine& line : lines) {
    texts.push_back(line.text);
  }
  return texts;
}

TextStyle foreground(ANSIColor color) {
  TextStyle style;
  style.fg = color;
  return style;
}

ANSIColor indexed(std::uint8_t index) { return ANSIColor{ANSIColor::Indexed{index}}; }

ANSIColor rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return ANSIColor{ANSIColor::RGB{red, green, blue}};
}

TEST(ANSIParser, ScriptsGiveTheLinesAViewShows) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> scripts = {
      {"a\r\nb\n", {"a", "b"}},
      {"abc\rxy\n", {"xy"}},
      {"abc\r\n", {"abc"}},
      {"50%\r" + esc + "[K75%\n", {"75%"}},
      {"abc" + esc + "[2Kxy\n", {"xy"}},
      {"abc" + esc + "[Kxy\n", {"abcxy"}},
      {"abc\r" + esc + "[K\n", {""}},        // erase to the end after CR: all of it
      {"abc\r" + esc + "[1K\n", {"abc"}},    // erase to the cursor after CR: nothing
      {"abc" + esc + "[1K\n", {""}},         // erase to the cursor at the end: all of it
      {"abc" + esc + "[Gxy\n", {"xy"}},      // column 1 acts as a carriage return
      {"abc" + esc + "[5Gxy\n", {"abcxy"}},  // any other column changes nothing
      {"ab\bc\n", {"ac"}},
      {"x\xC3\xA9\b\n", {"x"}},  // one BS takes both bytes of é
      {"\b\bab\n", {"ab"}},
      {"\n", {""}},
      {esc + "]0;title\x07" + "done\n", {"done"}},
      {esc + "Pq#0;2;0;0;0" + esc + "\\" + "after\n", {"after"}},
      {esc + "]8;;http://x" + esc + "\\link" + esc + "]8;;" + esc + "\\\n", {"link"}},
      {esc + "(Bplain\n", {"plain"}},
      {esc + "7saved" + esc + "8\n", {"saved"}},
      {esc + "[?25lhidden cursor" + esc + "[?25h\n", {"hidden cursor"}},
      {"tab\there\x01\x7f\n", {"tab\there"}},
      {esc + "[31" + esc + "[0mx\n", {"x"}},     // ESC abandons the first sequence
      {"a" + esc + "[3\x01" + "1mb\n", {"ab"}},  // a control inside a sequence is skipped
      {"bad \xFF byte\n", {"bad \xEF\xBF\xBD byte"}},
  };
  for (const auto& [bytes, expected] : scripts) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    ANSIParser parser;
    EXPECT_EQ(textsOf(feed(parser, bytes)), expected);
    EXPECT_FALSE(parser.hasPartialLine());
  }
}

TEST(ANSIParser, GraphicRenditionStylesSpansAndCarriesAcrossLines) {
  ANSIParser parser;
  const std::vector<ParsedLine> lines =
      feed(parser, esc + "[1;31mred" + esc + "[0m plain\nstill" + esc + "[1mbold\n");
  ASSERT_EQ(lines.size(), 2u);
  TextStyle boldRed = foreground(indexed(1));
  boldRed.bold = true;
  EXPECT_THAT(lines[0].spans,
              ElementsAre(StyledSpan{"red", boldRed}, StyledSpan{" plain", TextStyle::plain()}));
  TextStyle bold;
  bold.bold = true;
  EXPECT_THAT(lines[1].spans,
              ElementsAre(StyledSpan{"still", TextStyle::plain()}, StyledSpan{"bold", bold}));
  // The style set on one line is still in force on the next.
  EXPECT_EQ(feed(parser, "next\n")[0].spans[0].style, bold);
}

TEST(ANSIParser, GraphicRenditionCodesAndColourForms) {
  TextStyle dim;
  dim.dim = true;
  TextStyle underlined;
  underlined.underline = true;
  TextStyle brightOnBlue = foreground(indexed(9));
  brightOnBlue.bg = indexed(12);
  TextStyle inverseItalic;
  inverseItalic.inverse = true;
  inverseItalic.italic = true;
  TextStyle background;
  background.bg = rgb(1, 2, 3);
  const std::vector<std::pair<std::string, TextStyle>> cases = {
      {"[38;5;300m", foreground(indexed(255))},
      {"[38;5;42m", foreground(indexed(42))},
      {"[38;2;10;20;30m", foreground(rgb(10, 20, 30))},
      {"[38:2:1:10:20:30m", foreground(rgb(10, 20, 30))},
      {"[38:2:10:20:30m", foreground(rgb(10, 20, 30))},
      {"[38:2::10:20:999m", foreground(rgb(10, 20, 255))},
      {"[38:2:10:20m", TextStyle::plain()},
      {"[38:5:7m", foreground(indexed(7))},
      {"[48;2;1;2;3m", background},
      {"[38;2;10;20m", dim},  // too few: 38 alone, then 2 sets dim
      {"[38;9m", TextStyle::plain()},
      {"[?25m", TextStyle::plain()},
      {"[>4;2m", TextStyle::plain()},
      {"[1 m", TextStyle::plain()},  // an intermediate byte
      {"[1;2;22m", TextStyle::plain()},
      {"[4:3m", underlined},
      {"[4;4:0m", TextStyle::plain()},
      {"[4;4:m", TextStyle::plain()},
      {"[91;104m", brightOnBlue},
      {"[3;7m", inverseItalic},
      {"[3;23;7m[3m", inverseItalic},
      {"[31;39m", TextStyle::plain()},
      {"[2<;31m", foreground(indexed(1))},  // a parameter with other bytes has no value: 0
      {"[99999999999m", TextStyle::plain()},
  };
  for (const auto& [sequence, style] : cases) {
    SCOPED_TRACE(sequence);
    ANSIParser parser;
    std::string script;
    for (std::size_t at = 0; at < sequence.size();) {
      const std::size_t end = sequence.find('m', at) + 1;
      script += esc + sequence.substr(at, end - at);
      at = end;
    }
    const std::vector<ParsedLine> lines = feed(parser, script + "x\n");
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].spans.size(), 1u);
    EXPECT_EQ(lines[0].spans[0].style, style);
  }
  // An empty sequence and empty parameters reset.
  for (const std::string reset : {"[m", "[;m"}) {
    ANSIParser parser;
    feed(parser, esc + "[1;31m");
    EXPECT_EQ(feed(parser, esc + reset + "x\n")[0].spans[0].style, TextStyle::plain()) << reset;
  }
}

TEST(ANSIParser, OverlongSequencesAreReadToTheirEndAndDropped) {
  TextStyle boldRed = foreground(indexed(1));
  boldRed.bold = true;
  // "1;" repeated, then the colour: 256 parameter bytes still apply, 257 are dropped whole, and
  // the text after the final byte is kept either way.
  struct Case {
    int repeats;
    std::string colour;
    TextStyle style;
  };
  for (const Case& test : {Case{127, "31", boldRed}, Case{127, "031", TextStyle::plain()},
                           Case{5000, "31", TextStyle::plain()}}) {
    SCOPED_TRACE(test.repeats * 2 + static_cast<int>(test.colour.size()));
    std::string parameters;
    for (int repeat = 0; repeat < test.repeats; ++repeat) {
      parameters += "1;";
    }
    parameters += test.colour;
    ANSIParser parser;
    const std::vector<ParsedLine> lines = feed(parser, esc + "[" + parameters + "mafter\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0].spans, ElementsAre(StyledSpan{"after", test.style}));
  }
}

TEST(ANSIParser, LongLinesAreCutWithoutSplittingCharacters) {
  ANSIParser four(4);
  const std::vector<ParsedLine> cut = feed(four, "abcdef\n");
  EXPECT_THAT(textsOf(cut), ElementsAre("abcd", "ef"));
  EXPECT_FALSE(cut[0].isContinuation);
  EXPECT_TRUE(cut[1].isContinuation);
  EXPECT_FALSE(feed(four, "g\n")[0].isContinuation);

  ANSIParser character(4);
  EXPECT_THAT(textsOf(feed(character, "ab" + euro + "\n")), ElementsAre("ab", euro));

  // A line that is one unfinished character is cut where it stands.
  ANSIParser tiny(2);
  EXPECT_THAT(textsOf(feed(tiny, euro + "\n")), ElementsAre("\xEF\xBF\xBD", "\xEF\xBF\xBD"));

  ANSIParser zero(0);
  EXPECT_EQ(zero.maxLineBytes(), 1);
  EXPECT_THAT(textsOf(feed(zero, "ab\n")), ElementsAre("a", "b"));
}

// Output changing colour at every character: the line keeps all its text, in at most
// maxSpansPerLine spans, the last of which holds the rest in the style it had.
TEST(ANSIParser, ColourChangesPastTheSpanCapKeepTheTextInTheLastSpan) {
  const std::size_t characters = 3 * ANSIParser::maxSpansPerLine;
  std::string bytes;
  std::string text;
  for (std::size_t index = 0; index < characters; ++index) {
    bytes += esc + (index % 2 == 0 ? "[31m" : "[32m");
    const char character = static_cast<char>('a' + index % 26);
    bytes += character;
    text += character;
  }
  ANSIParser parser(static_cast<std::int64_t>(characters));
  const std::vector<ParsedLine> lines = feed(parser, bytes + "\n" + esc + "[33mnext\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, text);
  ASSERT_EQ(lines[0].spans.size(), ANSIParser::maxSpansPerLine);
  EXPECT_EQ(lines[0].spans[1].style, foreground(indexed(2)));
  const StyledSpan& last = lines[0].spans.back();
  EXPECT_EQ(last.style, foreground(indexed(2)));
  EXPECT_EQ(last.text, text.substr(ANSIParser::maxSpansPerLine - 1));
  // The next line starts counting again.
  EXPECT_THAT(lines[1].spans, ElementsAre(StyledSpan{"next", foreground(indexed(3))}));
}

TEST(ANSIParser, FinishAndPartialFlushes) {
  ANSIParser parser(4);
  EXPECT_FALSE(finish(parser).has_value());
  feed(parser, "abc");
  EXPECT_TRUE(parser.hasPartialLine());
  const std::optional<ParsedLine> partial = finish(parser);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->text, "abc");
  const std::vector<ParsedLine> rest = feed(parser, "def\n");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].text, "def");
  EXPECT_FALSE(rest[0].isContinuation);

  // A partial flush keeps the remaining bytes and their style.
  ANSIParser styled;
  feed(styled, "ab" + esc + "[31mcd");
  const ParsedLine front = flushPartial(styled, 3);
  EXPECT_THAT(front.spans, ElementsAre(StyledSpan{"ab", TextStyle::plain()},
                                       StyledSpan{"c", foreground(indexed(1))}));
  EXPECT_EQ(styled.lineByteCount(), 1);
  EXPECT_TRUE(flushPartial(styled, 0).spans.empty());
  EXPECT_THAT(feed(styled, "\n")[0].spans, ElementsAre(StyledSpan{"d", foreground(indexed(1))}));
}

TEST(ANSIParser, SequencesSplitAcrossChunksStillApply) {
  ANSIParser parser;
  EXPECT_TRUE(feed(parser, esc + "[3").empty());
  EXPECT_EQ(parser.state(), ANSIParser::State::csi);
  const std::vector<ParsedLine> lines = feed(parser, "1mX\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].spans, ElementsAre(StyledSpan{"X", foreground(indexed(1))}));
}

// Everything a parser gives for `stream` cut at `cuts`, finished at the end.
std::vector<ParsedLine> parseInChunks(std::string_view stream, std::vector<std::size_t> cuts,
                                      std::int64_t maxLineBytes) {
  ANSIParser parser(maxLineBytes);
  std::vector<ParsedLine> lines;
  std::size_t at = 0;
  cuts.push_back(stream.size());
  for (const std::size_t cut : cuts) {
    std::vector<ParsedLine> more = feed(parser, stream.substr(at, cut - at));
    lines.insert(lines.end(), more.begin(), more.end());
    at = cut;
  }
  if (std::optional<ParsedLine> last = finish(parser)) {
    lines.push_back(std::move(*last));
  }
  return lines;
}

TEST(ANSIParser, AnySplitIntoChunksGivesTheSameLines) {
  // Pieces of real output chosen so that random streams hit every state and boundary.
  const std::vector<std::string> pieces = {
      "hello",       "\n",        "\r",       "\r\n",      "\b",
      euro,          "\xC3\xA9",  "\xFF",     esc + "[",   "31m",
      "1;38;5;200m", esc + "[0m", esc + "[K", esc + "[2K", esc + "]0;t\x07",
      esc + "P",     esc + "\\",  esc + "(B", "\t",        esc + "[38:2:1:2:3:4m",
      "abcdefgh",    esc,         ";",        "m",
  };
  std::mt19937 random(20261217);
  for (int round = 0; round < 300; ++round) {
    std::string stream;
    const int length = 1 + static_cast<int>(random() % 40);
    for (int piece = 0; piece < length; ++piece) {
      stream += pieces[random() % pieces.size()];
    }
    const std::int64_t maxLineBytes = 1 + static_cast<std::int64_t>(random() % 12);
    const std::vector<ParsedLine> whole = parseInChunks(stream, {}, maxLineBytes);

    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < stream.size(); ++at) {
      if (random() % 3 == 0) {
        cuts.push_back(at);
      }
    }
    SCOPED_TRACE(testing::PrintToString(stream));
    EXPECT_EQ(parseInChunks(stream, cuts, maxLineBytes), whole);

    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < stream.size(); ++at) {
      everyByte.push_back(at);
    }
    EXPECT_EQ(parseInChunks(stream, everyByte, maxLineBytes), whole);
  }
}

TEST(StyledLineJSON, RoundTripsAndRefusesUnknownForms) {
  TextStyle style = foreground(rgb(1, 2, 3));
  style.bg = indexed(200);
  style.bold = style.underline = true;
  const StyledLine line{7,
                        RunID::random(),
                        *parseISO8601("2026-12-17T07:50:35Z"),
                        StyledLine::Kind::pierwick,
                        true,
                        {StyledSpan{"▸ started", style}, StyledSpan{"x", TextStyle::plain()}}};
  const json encoded = line;
  EXPECT_EQ(encoded.get<StyledLine>(), line);
  EXPECT_EQ(encoded.at("kind"), "pierwick");
  EXPECT_EQ(encoded.at("spans")[0].at("style").at("fg").dump(),
            R"({"rgb":{"_0":1,"_1":2,"_2":3}})");
  EXPECT_EQ(json(TextStyle::plain().fg).dump(), R"({"default":{}})");
  EXPECT_EQ(line.text(), "▸ startedx");

  json wrongKind = encoded;
  wrongKind["kind"] = "stderr";
  EXPECT_THROW(wrongKind.get<StyledLine>(), DecodeError);
  EXPECT_THROW(json::parse(R"({"default":{},"indexed":{"_0":1}})").get<ANSIColor>(), DecodeError);
  EXPECT_THROW(json::parse(R"({"rgb":{"_0":1,"_1":2}})").get<ANSIColor>(), DecodeError);
  EXPECT_THROW(json::parse(R"({"indexed":{"_0":300}})").get<ANSIColor>(), DecodeError);
}

TEST(DecodeUTF8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {euro, euro},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // a cut character: one mark
      {"\xE2\x82"
       "a",
       "\xEF\xBF\xBD"
       "a"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(decodeUTF8Lossy(bytes), text);
  }
}

}  // namespace
}  // namespace pierwick
