#include "core/detect/compose_port_mapping.h"

#include "core/base/ascii_case.h"
#include "core/base/json.h"
#include "core/base/text_trim.h"
#include "core/detect/decimal_number.h"
#include "core/detect/detect_pattern.h"

namespace pierwick {
namespace {

bool isPortNumber(int value) { return value >= 1 && value <= 65535; }

// An optional sign, then ASCII digits only.
std::optional<int> signedDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::optional<int> value = decimalNumber(text);
  if (!value) {
    return std::nullopt;
  }
  return negative ? -*value : *value;
}

std::optional<int> portNumber(std::string_view text) {
  const std::optional<int> value = signedDecimal(text);
  if (!value || !isPortNumber(*value)) {
    return std::nullopt;
  }
  return value;
}

std::string joined(const std::vector<std::string>& pieces, std::size_t begin, std::size_t end,
                   char separator) {
  std::string text;
  for (std::size_t index = begin; index < end; ++index) {
    if (index > begin) {
      text += separator;
    }
    text += pieces[index];
  }
  return text;
}

// "tcp" and "udp" in any case set the protocol; anything else is a problem.
void parseProtocol(std::string_view text, ComposePortMapping& mapping) {
  if (const auto proto = composeProtoFromRaw(asciiLowercased(text))) {
    mapping.proto = *proto;
  } else {
    mapping.problem = "uses protocol " + std::string(text);
  }
}

}  // namespace

std::string_view rawValue(ComposeProto proto) { return proto == ComposeProto::udp ? "udp" : "tcp"; }

std::optional<ComposeProto> composeProtoFromRaw(std::string_view text) {
  if (text == "tcp") {
    return ComposeProto::tcp;
  }
  if (text == "udp") {
    return ComposeProto::udp;
  }
  return std::nullopt;
}

void to_json(json& value, const ComposeProto& proto) { value = std::string(rawValue(proto)); }

void from_json(const json& value, ComposeProto& proto) {
  const std::string text = value.get<std::string>();
  const auto parsed = composeProtoFromRaw(text);
  if (!parsed) {
    throw DecodeError("unknown port protocol \"" + text + "\"");
  }
  proto = *parsed;
}

std::string notAPortProblem(std::string_view text) {
  return "uses \"" + std::string(text) + "\" as a port";
}

std::optional<PortRange> ComposePortMapping::parseRange(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<int> lower = decimalNumber(text.substr(0, dash));
  const std::optional<int> upper = decimalNumber(text.substr(dash + 1));
  if (!lower || !upper || !isPortNumber(*lower) || !isPortNumber(*upper) || *upper < *lower) {
    return std::nullopt;
  }
  return PortRange{*lower, *upper};
}

std::vector<std::string> ComposePortMapping::splitTopLevel(std::string_view text, char separator) {
  std::vector<std::string> pieces(1);
  int depth = 0;
  char previous = '\0';
  for (const char character : text) {
    if (character == '{' && (previous == '$' || depth > 0)) {
      ++depth;
    } else if (character == '[') {
      ++depth;
    } else if ((character == '}' || character == ']') && depth > 0) {
      --depth;
    }
    if (character == separator && depth == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += character;
    }
    previous = character;
  }
  return pieces;
}

std::optional<int> ComposePortMapping::interpolationDefault(std::string_view text) {
  static const DetectPattern withDefault(R"(\$\{[A-Za-z_][A-Za-z0-9_]*:?-([0-9]+)\})");
  if (!withDefault.matchesWhole(text)) {
    return std::nullopt;
  }
  const auto match = withDefault.firstMatch(text);
  const std::optional<int> port = decimalNumber((*match)[1]);
  if (!port || !isPortNumber(*port)) {
    return std::nullopt;
  }
  return port;
}

ComposePortMapping::Published ComposePortMapping::parsePublished(std::string_view text,
                                                                 ComposePortMapping& mapping) {
  if (text.empty()) {
    return None{};
  }
  if (text.find("${") != std::string_view::npos) {
    return Interpolated{std::string(text)};
  }
  if (const std::optional<int> port = portNumber(text)) {
    return Port{*port};
  }
  if (const std::optional<PortRange> range = parseRange(text)) {
    return *range;
  }
  mapping.problem = notAPortProblem(text);
  return None{};
}

void ComposePortMapping::parseTarget(std::string_view text, ComposePortMapping& mapping) {
  if (const std::optional<int> port = portNumber(text)) {
    mapping.target = port;
  } else if (const std::optional<PortRange> range = parseRange(text)) {
    mapping.targetRange = range;
  } else if (text.find("${") == std::string_view::npos) {
    mapping.problem = notAPortProblem(text);
  }
}

ComposePortMapping ComposePortMapping::parseShort(std::string_view text) {
  ComposePortMapping mapping;
  mapping.raw = std::string(text);
  const std::vector<std::string> slashPieces = splitTopLevel(trimSpaces(text), '/');
  std::string rest = slashPieces.front();
  if (slashPieces.size() >= 2) {
    parseProtocol(slashPieces.back(), mapping);
    rest = joined(slashPieces, 0, slashPieces.size() - 1, '/');
  }
  const std::vector<std::string> pieces = splitTopLevel(rest, ':');
  if (pieces.size() >= 3) {
    std::string host = joined(pieces, 0, pieces.size() - 2, ':');
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    if (!host.empty()) {
      mapping.hostIP = std::move(host);
    }
  }
  if (pieces.size() >= 2) {
    mapping.published = parsePublished(pieces[pieces.size() - 2], mapping);
  }
  parseTarget(pieces.back(), mapping);
  return mapping;
}

ComposePortMapping ComposePortMapping::parseLong(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  ComposePortMapping mapping;
  mapping.raw = "{ ";
  for (std::size_t index = 0; index < pairs.size(); ++index) {
    if (index > 0) {
      mapping.raw += ", ";
    }
    mapping.raw += pairs[index].first + ": " + pairs[index].second;
  }
  mapping.raw += " }";

  const auto value = [&pairs](std::string_view key) -> const std::string* {
    for (const auto& [name, text] : pairs) {
      if (name == key) {
        return &text;
      }
    }
    return nullptr;
  };
  if (const std::string* host = value("host_ip"); host && !host->empty()) {
    mapping.hostIP = *host;
  }
  if (const std::string* published = value("published")) {
    mapping.published = parsePublished(*published, mapping);
  }
  if (const std::string* protocol = value("protocol")) {
    parseProtocol(*protocol, mapping);
  }
  if (const std::string* mode = value("mode")) {
    mapping.mode = *mode;
  }
  if (const std::string* target = value("target")) {
    parseTarget(*target, mapping);
  } else {
    mapping.problem = "has no container port";
  }
  return mapping;
}

std::optional<int> ComposePortMapping::publishedPort() const {
  if (const auto* port = std::get_if<Port>(&published)) {
    return port->number;
  }
  if (const auto* variable = std::get_if<Interpolated>(&published)) {
    return interpolationDefault(variable->text);
  }
  return std::nullopt;
}

std::optional<std::string> ComposePortMapping::effectiveProblem() const {
  if (problem) {
    return problem;
  }
  if (mode == "ingress") {
    return "uses swarm ingress mode";
  }
  if (targetRange || std::holds_alternative<PortRange>(published)) {
    return "uses a port range";
  }
  if (const auto* variable = std::get_if<Interpolated>(&published);
      variable && !interpolationDefault(variable->text)) {
    return "uses a variable with no default";
  }
  if (!target) {
    return "has no container port";
  }
  return std::nullopt;
}

}  // namespace pierwick
