#include "proxy/dns_handler.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace pierwick {
namespace {

using DNSMessage::ResponseCode;

constexpr std::uint32_t addressTTL = 0;
// How long a resolver may remember that a name does not exist: a route added just after a
// lookup is seen within a second.
constexpr std::uint32_t negativeTTL = 1;

constexpr std::array<std::uint8_t, 4> loopbackIPv4 = {127, 0, 0, 1};
constexpr std::array<std::uint8_t, 16> loopbackIPv6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 1};

std::vector<std::uint8_t> wireName(std::string_view name) {
  std::vector<std::uint8_t> wire(DNSMessage::NameBuffer().size());
  wire.resize(DNSMessage::encodeName(name, wire).value_or(0));
  return wire;
}

void appendUInt32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// The start-of-authority data of the suffix's zone: primary server, mailbox, then serial,
// refresh, retry, expiry and the negative-caching time.
std::vector<std::uint8_t> authorityData(std::string_view suffix) {
  std::vector<std::uint8_t> data = wireName(fmt::format("ns.pierwick.{}", suffix));
  const std::vector<std::uint8_t> mailbox = wireName(fmt::format("hostmaster.pierwick.{}", suffix));
  data.insert(data.end(), mailbox.begin(), mailbox.end());
  for (const std::uint32_t value : {1u, 3600u, 600u, 86400u, negativeTTL}) {
    appendUInt32(data, value);
  }
  return data;
}

}  // namespace

DNSHandler::DNSHandler(std::string suffix, IsKnown isKnown)
    : suffix_(std::move(suffix)),
      isKnown_(std::move(isKnown)),
      suffixName_(wireName(suffix_)),
      authorityData_(authorityData(suffix_)) {}

std::optional<std::size_t> DNSHandler::answer(std::span<const std::uint8_t> datagram,
                                              std::span<std::uint8_t, replyCapacity> reply) {
  const std::optional<DNSMessage::Query> query = DNSMessage::parseQuery(datagram, name_);
  if (!query) {
    return std::nullopt;
  }
  // Every lookup of the computer can arrive here (systemd-resolved takes the drop-in's server as
  // a default route), so a name outside the suffix is refused before any table is asked.
  if (!isUnderSuffix(query->name)) {
    return DNSMessage::response(*query, ResponseCode::refused, {}, {}, reply);
  }
  if (isKnown_(query->name)) {
    return knownAnswer(*query, reply);
  }
  const DNSMessage::Record authority{
      .name = suffixName_, .type = DNSMessage::typeSOA, .ttl = negativeTTL, .data = authorityData_};
  return DNSMessage::response(*query, ResponseCode::nameError, {}, {&authority, 1}, reply);
}

bool DNSHandler::isUnderSuffix(std::string_view name) const {
  if (!name.ends_with(suffix_)) {
    return false;
  }
  return name.size() == suffix_.size() || name[name.size() - suffix_.size() - 1] == '.';
}

std::optional<std::size_t> DNSHandler::knownAnswer(const DNSMessage::Query& query,
                                                   std::span<std::uint8_t> reply) const {
  std::span<const std::uint8_t> address;
  if (query.type == DNSMessage::typeA) {
    address = loopbackIPv4;
  } else if (query.type == DNSMessage::typeAAAA) {
    address = loopbackIPv6;
  } else {
    return DNSMessage::response(query, ResponseCode::noError, {}, {}, reply);
  }
  const DNSMessage::Record record{.name = DNSMessage::questionNamePointer,
                                  .type = query.type,
                                  .ttl = addressTTL,
                                  .data = address};
  return DNSMessage::response(query, ResponseCode::noError, {&record, 1}, {}, reply);
}

}  // namespace pierwick
