// LineDiff: two versions of a text compared line by line, for the save summary's hunks and for
// carrying a mixed-ending file's line endings across an edit. Lines are split at LF after every
// CR LF became LF, so line endings and a final line break never count as changes.
//
// The edit script is Myers' shortest one, with a bound on the work: past about 10^7 steps the
// lines between the common prefix and suffix count as one replaced block. That script is valid
// and deterministic but not shortest; it keeps a rewrite of a large, unrelated text from taking
// minutes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pierwick {

// Which old lines a script removes and which new lines it inserts; every other line is kept.
struct LineEditScript {
  std::vector<bool> removedOld;
  std::vector<bool> insertedNew;
};

LineEditScript lineEditScript(const std::vector<std::string_view>& oldLines,
                              const std::vector<std::string_view>& newLines);

// The lines a diff compares: CR LF read as LF, cut at LF, empty lines kept, no empty piece
// after a final LF.
std::vector<std::string_view> diffLines(std::string_view text);

struct LineDiff {
  struct Same {
    std::string text;
    bool operator==(const Same&) const = default;
  };
  struct Added {
    std::string text;
    bool operator==(const Added&) const = default;
  };
  struct Removed {
    std::string text;
    bool operator==(const Removed&) const = default;
  };
  using Line = std::variant<Same, Added, Removed>;

  // Read top to bottom, the lines that turn the old text into the new; where lines are
  // replaced, the removed ones come first.
  std::vector<Line> lines;

  static LineDiff compute(std::string_view oldText, std::string_view newText);

  bool hasChanges() const;
  std::size_t addedLines() const;
  std::size_t removedLines() const;
  // The changed stretches with `context` lines around each; stretches whose windows touch or
  // overlap make one hunk.
  std::vector<std::vector<Line>> hunks(std::size_t context) const;

  bool operator==(const LineDiff&) const = default;
};

}  // namespace pierwick
