#include "core/editing/source_text.h"

#include <deque>

#include "core/editing/line_diff.h"

namespace pierwick {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string replacedAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != text.npos; found = text.find(from, start)) {
    out.append(text.substr(start, found - start));
    out.append(to);
    start = found + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// The new body's lines, each ending as the edit script pairs it with the old lines.
std::string withMixedEndings(std::string_view body, const std::vector<std::string>& oldLines,
                             const std::vector<bool>& oldCRLF, bool majorityCRLF) {
  std::vector<std::string_view> newLines;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == body.npos) {
      end = body.size();
    }
    newLines.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  const std::vector<std::string_view> oldViews(oldLines.begin(), oldLines.end());
  const LineEditScript script = lineEditScript(oldViews, newLines);

  std::string out;
  std::deque<bool> pending;
  std::size_t j = 0;
  const auto write = [&](std::string_view line, bool crlf) {
    out.append(line);
    out.append(crlf ? "\r\n" : "\n");
  };
  for (std::size_t i = 0; i < newLines.size();) {
    if (j < oldLines.size() && script.removedOld[j]) {
      pending.push_back(oldCRLF[j++]);
    } else if (script.insertedNew[i]) {
      bool crlf = majorityCRLF;
      if (!pending.empty()) {
        crlf = pending.front();
        pending.pop_front();
      }
      write(newLines[i++], crlf);
    } else {
      write(newLines[i++], j < oldCRLF.size() && oldCRLF[j]);
      ++j;
      pending.clear();
    }
  }
  return out;
}

}  // namespace

SourceText SourceText::read(std::string_view text) {
  SourceText source;
  if (text.starts_with(byteOrderMark)) {
    source.hasBOM = true;
    text.remove_prefix(byteOrderMark.size());
  }
  if (text.find("\r\n") == text.npos) {
    source.body = std::string(text);
  } else {
    source.usesCRLF = true;
    std::vector<std::string> pieces;
    std::vector<bool> endsInCR;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t lineFeed = text.find('\n', start);
      const bool terminated = lineFeed != text.npos;
      const std::size_t end = terminated ? lineFeed : text.size();
      std::string piece(text.substr(start, end - start));
      // Only a CR before an LF is a line ending; an unterminated last line keeps its CR.
      const bool crlf = terminated && piece.ends_with('\r');
      if (crlf) {
        piece.pop_back();
      }
      pieces.push_back(std::move(piece));
      endsInCR.push_back(crlf);
      start = end + 1;
    }
    const bool unterminatedLast = !text.ends_with('\n');
    std::size_t crlfCount = 0;
    for (const bool crlf : endsInCR) {
      crlfCount += crlf ? 1 : 0;
    }
    const std::size_t lfCount = pieces.size() - crlfCount - (unterminatedLast ? 1 : 0);
    source.majorityCRLF = crlfCount >= lfCount;
    if (unterminatedLast) {
      endsInCR.back() = source.majorityCRLF;
    }
    if (crlfCount > 0 && lfCount > 0) {
      source.mixedLines = std::move(pieces);
      source.mixedCRLF = std::move(endsInCR);
    }
    source.body = replacedAll(text, "\r\n", "\n");
  }
  if (!source.body.empty() && !source.body.ends_with('\n')) {
    source.body += '\n';
    source.endsWithNewline = false;
  }
  return source;
}

std::string SourceText::restore(std::string_view newBody) const {
  std::string edited(newBody);
  if (endsWithNewline && !edited.empty() && !edited.ends_with('\n')) {
    edited += '\n';
  }
  std::string out;
  if (mixedLines && mixedCRLF) {
    out = withMixedEndings(edited, *mixedLines, *mixedCRLF, majorityCRLF);
    if (!endsWithNewline) {
      const bool crlf = out.ends_with("\r\n");
      if (out.ends_with('\n')) {
        out.pop_back();
      }
      if (crlf) {
        out.pop_back();
      }
    }
  } else {
    if (!endsWithNewline && edited.ends_with('\n')) {
      edited.pop_back();
    }
    out = usesCRLF ? replacedAll(edited, "\n", "\r\n") : std::move(edited);
  }
  return hasBOM ? std::string(byteOrderMark) + out : out;
}

}  // namespace pierwick
