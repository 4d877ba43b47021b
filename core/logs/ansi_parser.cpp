#include "core/logs/ansi_parser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pierwick {

namespace {

constexpr unsigned char escape = 0x1B;
constexpr unsigned char lineFeed = 0x0A;
constexpr unsigned char carriageReturn = 0x0D;
constexpr unsigned char backspaceByte = 0x08;
constexpr unsigned char bell = 0x07;

// Bytes that go straight into the pending line: TAB, 0x20–0x7E and 0x80–0xFF.
constexpr std::array<bool, 256> plainBytes = [] {
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    table[byte] = byte == '\t' || (byte >= 0x20 && byte <= 0x7E) || byte >= 0x80;
  }
  return table;
}();

// The end of the run of plain bytes that starts at `at`: sixteen bytes at a time where the
// processor allows, since plain text is nearly all of any output.
std::size_t plainRunEnd(std::string_view bytes, std::size_t at) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i minusOne = _mm_set1_epi8(-1);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i del = _mm_set1_epi8(0x7F);
  while (at + 16 <= bytes.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
    // Signed, 0x80–0xFF are negative: controls are 0x00–0x1F except TAB, and DEL.
    const __m128i control = _mm_andnot_si128(
        _mm_cmpeq_epi8(chunk, tab),
        _mm_and_si128(_mm_cmplt_epi8(chunk, space), _mm_cmpgt_epi8(chunk, minusOne)));
    const int mask = _mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(chunk, del)));
    if (mask != 0) {
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    at += 16;
  }
#endif
  while (at < bytes.size() && plainBytes[static_cast<unsigned char>(bytes[at])]) {
    ++at;
  }
  return at;
}

bool isASCII(std::string_view bytes) {
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) {
      return false;
    }
  }
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(),
                     [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

// The position of the final byte of the control sequence whose "[" is at `at`, when the chunk
// holds all of it and it reads as the byte-by-byte states would read it: parameter and
// intermediate bytes only, no more than maxSequenceBytes of them. 0 otherwise, and the states
// take over.
std::size_t completeSequenceEnd(std::string_view bytes, std::size_t at) {
  if (at >= bytes.size() || bytes[at] != '[') {
    return 0;
  }
  const std::size_t limit = std::min(bytes.size(), at + 2 + ANSIParser::maxSequenceBytes);
  for (std::size_t position = at + 1; position < limit; ++position) {
    const auto byte = static_cast<unsigned char>(bytes[position]);
    if (byte >= 0x40 && byte <= 0x7E) {
      return position;
    }
    if (byte < 0x20 || byte > 0x3F) {
      return 0;
    }
  }
  return 0;
}

bool isContinuationByte(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

std::uint8_t toComponent(std::int32_t value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

ANSIParser::ANSIParser(std::int64_t maxLineBytes)
    : maxLineBytes_(std::max<std::int64_t>(maxLineBytes, 1)) {}

void ANSIParser::feed(std::string_view bytes, ParsedLines& lines) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (state_ == State::ground) {
      // Plain text is most of any output: take the whole run at once, byte by byte only where
      // a carriage return or the line limit needs a decision.
      const std::size_t end = plainRunEnd(bytes, at);
      std::string_view run = bytes.substr(at, end - at);
      at = end;
      while (!run.empty()) {
        if (pendingCR_ || lineByteCount_ >= maxLineBytes_) {
          appendByte(static_cast<unsigned char>(run.front()), lines);
          run.remove_prefix(1);
          continue;
        }
        const auto room = static_cast<std::size_t>(maxLineBytes_ - lineByteCount_);
        const std::size_t taken = std::min(room, run.size());
        appendRun(run.substr(0, taken));
        run.remove_prefix(taken);
      }
      if (at == bytes.size()) {
        break;
      }
      const auto control = static_cast<unsigned char>(bytes[at++]);
      if (control == escape) {
        // Colour changes come thick in some output: a control sequence that lies whole in the
        // chunk is read where it lies.
        if (const std::size_t final = completeSequenceEnd(bytes, at); final != 0) {
          csiFinal(static_cast<unsigned char>(bytes[final]), bytes.substr(at + 1, final - at - 1));
          at = final + 1;
          continue;
        }
        state_ = State::escape;
      } else if (control == lineFeed) {
        emitLine(lines);
      } else if (control == carriageReturn) {
        pendingCR_ = true;
      } else if (control == backspaceByte) {
        backspace();
      }
      continue;
    }

    const auto byte = static_cast<unsigned char>(bytes[at++]);
    switch (state_) {
      case State::ground:
        break;
      case State::escape:
        escapeStep(byte);
        break;
      case State::charset:
        state_ = State::ground;
        break;
      case State::csi:
        // Parameter bytes come in runs: take a whole run at once.
        if (byte >= 0x20 && byte <= 0x3F) {
          std::size_t end = at;
          while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x3F) {
            ++end;
          }
          const std::string_view run = bytes.substr(at - 1, end - at + 1);
          at = end;
          const std::size_t room = maxSequenceBytes - std::min(csiBytes_.size(), maxSequenceBytes);
          csiBytes_.append(run.substr(0, room));
          csiOverflowed_ = csiOverflowed_ || run.size() > room;
        } else if (byte == escape) {
          state_ = State::escape;
        } else if (byte >= 0x40 && byte <= 0x7E) {
          if (!csiOverflowed_) {
            csiFinal(byte, csiBytes_);
          }
          state_ = State::ground;
        }
        break;
      case State::osc:
        if (byte == escape) {
          state_ = State::stringEscape;
        } else if (byte == bell) {
          state_ = State::ground;
        }
        break;
      case State::controlString:
        if (byte == escape) {
          state_ = State::stringEscape;
        }
        break;
      case State::stringEscape:
        if (byte == '\\') {
          state_ = State::ground;
        } else {
          escapeStep(byte);
        }
        break;
    }
  }
}

void ANSIParser::escapeStep(unsigned char byte) {
  switch (byte) {
    case escape:
      state_ = State::escape;
      break;
    case '[':
      csiBytes_.clear();
      csiOverflowed_ = false;
      state_ = State::csi;
      break;
    case ']':
      state_ = State::osc;
      break;
    case 'P':
    case 'X':
    case '^':
    case '_':
      state_ = State::controlString;
      break;
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case '.':
    case '/':
      state_ = State::charset;
      break;
    default:
      state_ = State::ground;
      break;
  }
}

void ANSIParser::csiFinal(unsigned char final, std::string_view parameters) {
  if (final == 'm') {
    selectGraphicRendition(parameters);
  } else if (final == 'K') {
    eraseInLine(parameters);
  } else if (final == 'G') {
    cursorToColumn(parameters);
  }
}

void ANSIParser::appendByte(unsigned char byte, ParsedLines& lines) {
  if (pendingCR_) {
    // A carriage return overwrites the line: progress bars leave only their last state.
    pendingCR_ = false;
    emptyPendingLine();
  }
  if (lineByteCount_ + 1 > maxLineBytes_) {
    std::int64_t cut = lineByteCount_;
    if (isContinuationByte(byte)) {
      // Carry the unfinished character to the next line, unless it is the whole line.
      std::int64_t characterStart = 0;
      for (auto position = pending_.rbegin(); position != pending_.rend(); ++position) {
        ++characterStart;
        if (!isContinuationByte(static_cast<unsigned char>(*position))) {
          break;
        }
      }
      if (characterStart < cut) {
        cut -= characterStart;
      }
    }
    flushPartial(cut, lines);
    isContinuation_ = true;
  }
  const char character = static_cast<char>(byte);
  appendRun(std::string_view(&character, 1));
}

void ANSIParser::appendRun(std::string_view run) {
  const bool styleChanged = !segments_.empty() && !(segments_.back().style == style_);
  if (segments_.empty() || (styleChanged && segments_.size() < maxSpansPerLine)) {
    segments_.push_back(Segment{style_, 0});
  }
  segments_.back().length += run.size();
  pending_.append(run);
  lineByteCount_ += static_cast<std::int64_t>(run.size());
}

void ANSIParser::backspace() {
  if (segments_.empty()) {
    return;
  }
  // One whole character goes, never more than the last segment holds.
  Segment& last = segments_.back();
  while (last.length > 0) {
    const auto removed = static_cast<unsigned char>(pending_.back());
    pending_.pop_back();
    --last.length;
    --lineByteCount_;
    if (!isContinuationByte(removed)) {
      break;
    }
  }
  if (last.length == 0) {
    segments_.pop_back();
  }
}

void ANSIParser::emptyPendingLine() {
  pending_.clear();
  segments_.clear();
  lineByteCount_ = 0;
}

void ANSIParser::emitLine(ParsedLines& lines) {
  flushPartial(lineByteCount_, lines);
  isContinuation_ = false;
  pendingCR_ = false;
}

void ANSIParser::flushPartial(std::int64_t count, ParsedLines& lines) {
  std::size_t wanted = static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, lineByteCount_));
  std::size_t offset = 0;
  std::size_t segmentsTaken = 0;
  while (wanted > 0 && segmentsTaken < segments_.size()) {
    Segment& segment = segments_[segmentsTaken];
    const std::size_t piece = std::min(segment.length, wanted);
    const std::string_view bytes = std::string_view(pending_).substr(offset, piece);
    // Each span is checked on its own: a style change inside a character must not leave half of
    // it in either span.
    if (isASCII(bytes) || isValidUTF8(bytes)) {
      lines.appendPiece(bytes, segment.style);
    } else {
      lines.appendPiece(decodeUTF8Lossy(bytes), segment.style);
    }
    offset += piece;
    wanted -= piece;
    if (piece == segment.length) {
      ++segmentsTaken;
    } else {
      segment.length -= piece;
    }
  }
  lines.endLine(isContinuation_);
  segments_.erase(segments_.begin(),
                  segments_.begin() + static_cast<std::ptrdiff_t>(segmentsTaken));
  pending_.erase(0, offset);
  lineByteCount_ -= static_cast<std::int64_t>(offset);
}

bool ANSIParser::finish(ParsedLines& lines) {
  const bool hadLine = lineByteCount_ > 0;
  if (hadLine) {
    flushPartial(lineByteCount_, lines);
  }
  isContinuation_ = false;
  pendingCR_ = false;
  return hadLine;
}

void ANSIParser::selectGraphicRendition(std::string_view parameters) {
  if (!parameters.empty() && (parameters.front() == '<' || parameters.front() == '=' ||
                              parameters.front() == '>' || parameters.front() == '?')) {
    return;
  }
  if (std::any_of(parameters.begin(), parameters.end(),
                  [](char byte) { return byte >= 0x20 && byte <= 0x2F; })) {
    return;
  }

  sgrValueCount_ = 0;
  sgrParameterCount_ = 0;
  std::int32_t number = 0;
  bool hasDigits = false;
  bool hasOtherBytes = false;
  std::size_t parameterStart = 0;
  const auto endSubParameter = [&] {
    sgrValues_[sgrValueCount_++] = hasDigits && !hasOtherBytes ? number : -1;
    number = 0;
    hasDigits = false;
    hasOtherBytes = false;
  };
  const auto endParameter = [&] {
    endSubParameter();
    sgrParameters_[sgrParameterCount_++] = {parameterStart, sgrValueCount_ - parameterStart};
    parameterStart = sgrValueCount_;
  };
  for (const char byte : parameters) {
    if (byte == ';') {
      endParameter();
    } else if (byte == ':') {
      endSubParameter();
    } else if (byte >= '0' && byte <= '9') {
      hasDigits = true;
      number = std::min<std::int32_t>(number * 10 + (byte - '0'), 1'000'000);
    } else {
      hasOtherBytes = true;
    }
  }
  endParameter();

  const auto value = [this](std::size_t index) { return sgrValues_[index]; };
  // A parameter that the semicolon colour forms may use: one sub-parameter, with a value.
  const auto plainNumber = [this](std::size_t parameter) -> std::int32_t {
    if (parameter >= sgrParameterCount_ || sgrParameters_[parameter].second != 1) {
      return -1;
    }
    return sgrValues_[sgrParameters_[parameter].first];
  };

  std::size_t index = 0;
  while (index < sgrParameterCount_) {
    const auto [start, count] = sgrParameters_[index];
    const std::int32_t code = std::max(value(start), 0);
    const bool isColour = code == 38 || code == 48;
    ANSIColor& target = code == 38 ? style_.fg : style_.bg;

    if (count > 1 && code == 4) {
      style_.underline = value(start + 1) > 0;
      ++index;
    } else if (count > 1 && isColour) {
      const std::int32_t form = value(start + 1);
      if (form == 5 && count >= 3 && value(start + 2) >= 0) {
        target.value = ANSIColor::Indexed{toComponent(value(start + 2))};
      } else if (form == 2 && count >= 5) {
        // With six or more, the third sub-parameter is a colour-space id and is skipped.
        const std::size_t red = start + (count >= 6 ? 3 : 2);
        target.value = ANSIColor::RGB{toComponent(value(red)), toComponent(value(red + 1)),
                                      toComponent(value(red + 2))};
      }
      ++index;
    } else if (isColour) {
      const std::int32_t form = plainNumber(index + 1);
      if (form == 5 && plainNumber(index + 2) >= 0) {
        target.value = ANSIColor::Indexed{toComponent(plainNumber(index + 2))};
        index += 3;
      } else if (form == 2 && plainNumber(index + 2) >= 0 && plainNumber(index + 3) >= 0 &&
                 plainNumber(index + 4) >= 0) {
        target.value =
            ANSIColor::RGB{toComponent(plainNumber(index + 2)), toComponent(plainNumber(index + 3)),
                           toComponent(plainNumber(index + 4))};
        index += 5;
      } else {
        ++index;
      }
    } else {
      applySimpleCode(code);
      ++index;
    }
  }
}

void ANSIParser::applySimpleCode(std::int32_t code) {
  if (code >= 30 && code <= 37) {
    style_.fg.value = ANSIColor::Indexed{static_cast<std::uint8_t>(code - 30)};
  } else if (code >= 40 && code <= 47) {
    style_.bg.value = ANSIColor::Indexed{static_cast<std::uint8_t>(code - 40)};
  } else if (code >= 90 && code <= 97) {
    style_.fg.value = ANSIColor::Indexed{static_cast<std::uint8_t>(code - 82)};
  } else if (code >= 100 && code <= 107) {
    style_.bg.value = ANSIColor::Indexed{static_cast<std::uint8_t>(code - 92)};
  }
  switch (code) {
    case 0:
      style_ = TextStyle::plain();
      break;
    case 1:
      style_.bold = true;
      break;
    case 2:
      style_.dim = true;
      break;
    case 3:
      style_.italic = true;
      break;
    case 4:
      style_.underline = true;
      break;
    case 7:
      style_.inverse = true;
      break;
    case 22:
      style_.bold = false;
      style_.dim = false;
      break;
    case 23:
      style_.italic = false;
      break;
    case 24:
      style_.underline = false;
      break;
    case 27:
      style_.inverse = false;
      break;
    case 39:
      style_.fg.value = ANSIColor::Default{};
      break;
    case 49:
      style_.bg.value = ANSIColor::Default{};
      break;
    default:
      break;
  }
}

void ANSIParser::eraseInLine(std::string_view which) {
  if (which.empty() || which == "0") {
    // To the end of the line: after a carriage return that is all of it.
    if (pendingCR_) {
      emptyPendingLine();
    }
  } else if (which == "1") {
    // To the cursor: without a carriage return the cursor ends the line.
    if (!pendingCR_) {
      emptyPendingLine();
    }
  } else if (which == "2") {
    emptyPendingLine();
  }
}

void ANSIParser::cursorToColumn(std::string_view column) {
  if (column.empty() || column == "0" || column == "1") {
    pendingCR_ = true;
  }
}

}  // namespace pierwick
