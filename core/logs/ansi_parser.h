// ANSIParser: turns the bytes a service or action writes to its terminal into styled lines. It
// keeps what a log view can show (colours, bold, dim, italic, underline, inverse, carriage-return
// overwrite, erase in line, backspace) and drops every other escape sequence whole. Lines end at
// line feeds or at a byte limit, where a multi-byte character is carried to the next line rather
// than split. One parser belongs to each run and is fed by that run's runner only.
//
// Output is outside input: a control sequence longer than `maxSequenceBytes` is read to its end
// and dropped, no line holds more than `maxLineBytes` bytes nor more than `maxSpansPerLine` spans,
// so none of them grows without bound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/logs/parsed_lines.h"
#include "core/logs/styled_line.h"

namespace pierwick {

class ANSIParser {
public:
  static constexpr std::int64_t defaultMaxLineBytes = 16384;
  // Real sequences are a few dozen bytes; a colour list of 256 bytes is far beyond any of them.
  static constexpr std::size_t maxSequenceBytes = 256;
  // Far more colour changes than a real line makes; past it the line's text keeps its last style,
  // so a colour change at every character cannot make a line's spans outweigh its text.
  static constexpr std::size_t maxSpansPerLine = 256;

  enum class State { ground, escape, charset, csi, osc, controlString, stringEscape };

  // A `maxLineBytes` below 1 becomes 1.
  explicit ANSIParser(std::int64_t maxLineBytes = defaultMaxLineBytes);

  // Runs `bytes` through the parser and adds the lines they completed to `lines`, oldest first.
  // A line, an escape sequence or a character cut by the end of the chunk carries over to the
  // next call.
  void feed(std::string_view bytes, ParsedLines& lines);
  // Adds `count` bytes off the front of the pending line to `lines` as a line of their own,
  // flags kept.
  void flushPartial(std::int64_t count, ParsedLines& lines);
  // Adds the pending line, if any byte is pending, and says whether there was one; the next
  // bytes then start a fresh line that is not a continuation. Called after a pause in output and
  // when the process has exited.
  bool finish(ParsedLines& lines);
  bool hasPartialLine() const { return lineByteCount_ > 0; }

  std::int64_t maxLineBytes() const { return maxLineBytes_; }
  State state() const { return state_; }
  const TextStyle& style() const { return style_; }
  std::int64_t lineByteCount() const { return lineByteCount_; }

private:
  // The pending line's bytes lie in `pending_`; each segment covers the next `length` of them,
  // written in one style, and two neighbouring segments never share a style.
  struct Segment {
    TextStyle style;
    std::size_t length;
  };

  void escapeStep(unsigned char byte);
  void csiFinal(unsigned char final, std::string_view parameters);
  void appendByte(unsigned char byte, ParsedLines& lines);
  // Appends bytes 0x20–0x7E, TAB and 0x80–0xFF that need no check of the line limit.
  void appendRun(std::string_view run);
  void backspace();
  void emptyPendingLine();
  void emitLine(ParsedLines& lines);
  void selectGraphicRendition(std::string_view parameters);
  void applySimpleCode(std::int32_t code);
  void eraseInLine(std::string_view which);
  void cursorToColumn(std::string_view column);

  std::int64_t maxLineBytes_;
  State state_ = State::ground;
  std::string csiBytes_;
  bool csiOverflowed_ = false;  // the sequence passed maxSequenceBytes and will be dropped
  TextStyle style_;
  std::string pending_;
  std::vector<Segment> segments_;
  std::int64_t lineByteCount_ = 0;
  bool isContinuation_ = false;
  bool pendingCR_ = false;

  // Scratch storage of one "m" sequence, kept between sequences so colour-dense output does not
  // allocate: every sub-parameter's value (-1: none), and each parameter's first index and count.
  // A sequence of at most maxSequenceBytes bytes has at most one more of either.
  std::array<std::int32_t, maxSequenceBytes + 1> sgrValues_{};
  std::size_t sgrValueCount_ = 0;
  std::array<std::pair<std::size_t, std::size_t>, maxSequenceBytes + 1> sgrParameters_{};
  std::size_t sgrParameterCount_ = 0;
};

}  // namespace pierwick
