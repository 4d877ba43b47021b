// ConfigWriter: a list of edits made into the new text of one configuration file. It patches
// the text in place where it can, so that comments, blank lines, key order, quoting,
// indentation, line endings and a byte-order mark survive and only the stretches the edits
// concern change; otherwise it rewrites the whole document and says why and which comments were
// lost. Either way the produced text is read back and accepted only when it parses to exactly
// the tree the edits ask for. Pure: it reads and saves nothing.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/editing/config_edit.h"

namespace pierwick {

struct ConfigWriteResult {
  struct Rewritten {
    std::string reason;  // why the text was not patched
    bool operator==(const Rewritten&) const = default;
  };
  struct Unchanged {
    bool operator==(const Unchanged&) const = default;
  };
  struct Patched {
    bool operator==(const Patched&) const = default;
  };
  using Strategy = std::variant<Rewritten, Unchanged, Patched>;

  std::string text;  // with the byte-order mark, line endings and final break of the old text
  Strategy strategy;
  std::vector<std::string> removedComments;  // each from its "#", trimmed
  YAMLValue value = YAMLValue::emptyMap();   // what `text` reads back as

  bool operator==(const ConfigWriteResult&) const = default;
};

struct ConfigWriteError {
  struct Unparsable {
    ConfigIssue issue;  // of the text passed in; its file label is "edit"
    bool operator==(const Unparsable&) const = default;
  };
  struct VerificationFailed {
    std::string message;
    bool operator==(const VerificationFailed&) const = default;
  };
  std::variant<Unparsable, VerificationFailed> reason;
  bool operator==(const ConfigWriteError&) const = default;
};

namespace ConfigWriter {

// `text` is the file's current text (empty for a file that does not exist yet);
// `headerComments` go at the top of a file being created. An alias in the text makes it
// unparsable; anchors or tags make a rewrite; edits that leave a map with one key twice (a
// rename onto an existing key) fail verification, since no text can hold them. A variant rather
// than std::expected: the fuzzing build's clang 14 cannot compile libstdc++'s <expected>.
std::variant<ConfigWriteResult, ConfigWriteError> write(
    const std::vector<ConfigEdit>& edits, std::string_view text,
    const std::vector<std::string>& headerComments);

}  // namespace ConfigWriter
}  // namespace pierwick
