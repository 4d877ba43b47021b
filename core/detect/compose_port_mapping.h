// ComposePortMapping: one entry of a compose service's "ports" list, parsed from the short form
// ("127.0.0.1:8080:80/udp") or the long form (a mapping), and judged: which host port it
// publishes and, when it is not one plain host port, why not, in a phrase that follows the
// service's name ("uses a port range").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/json_fwd.h"

namespace pierwick {

struct PortRange {
  int lower = 0;
  int upper = 0;  // never below `lower`
  bool operator==(const PortRange&) const = default;
};

enum class ComposeProto { tcp, udp };

std::string_view rawValue(ComposeProto proto);
std::optional<ComposeProto> composeProtoFromRaw(std::string_view text);
void to_json(json& value, const ComposeProto& proto);
void from_json(const json& value, ComposeProto& proto);

struct ComposePortMapping {
  struct Port {
    int number = 0;
    bool operator==(const Port&) const = default;
  };
  struct Interpolated {
    std::string text;  // holds "${"
    bool operator==(const Interpolated&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  // The host side: a port, a range, a variable, or none (absent or rejected).
  using Published = std::variant<Port, PortRange, Interpolated, None>;

  std::optional<std::string> hostIP;  // without brackets
  Published published = None{};
  std::optional<int> target;
  std::optional<PortRange> targetRange;
  ComposeProto proto = ComposeProto::tcp;
  std::optional<std::string> mode;  // the long form's "mode", as written
  std::string raw;                  // the entry as written (the long form rendered)
  std::optional<std::string> problem;

  bool operator==(const ComposePortMapping&) const = default;

  static ComposePortMapping parseShort(std::string_view text);
  // The entry's (key, text) pairs in written order.
  static ComposePortMapping parseLong(
      const std::vector<std::pair<std::string, std::string>>& pairs);
  // Sets `problem` on `mapping` for a text that is no port, range or variable.
  static Published parsePublished(std::string_view text, ComposePortMapping& mapping);
  static void parseTarget(std::string_view text, ComposePortMapping& mapping);
  // "lower-upper", both ports, upper not below lower.
  static std::optional<PortRange> parseRange(std::string_view text);
  // `text` cut at `separator` outside "${...}" and "[...]"; always at least one piece.
  static std::vector<std::string> splitTopLevel(std::string_view text, char separator);
  // The port of "${NAME:-8080}" or "${NAME-8080}" as the whole text.
  static std::optional<int> interpolationDefault(std::string_view text);

  // The single host port it publishes: the port, or a variable's default.
  std::optional<int> publishedPort() const;
  // Why this entry is not one host port published to one container port, or nothing.
  std::optional<std::string> effectiveProblem() const;
};

// "uses "<text>" as a port"
std::string notAPortProblem(std::string_view text);

}  // namespace pierwick
