// DNSHandler: turns one query datagram into the responder's reply. Names the `isKnown` test
// accepts resolve to the loopback addresses with a time-to-live of 0, so a route change is seen
// by the very next lookup; other names under the suffix do not exist; names outside it are
// refused. One handler per socket: it owns the buffer the question name is read into, so it
// answers one datagram at a time and allocates nothing while it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/dns_message.h"

namespace pierwick {

class DNSHandler {
public:
  // Whether a name (lower case, labels joined by ".") exists. Called on the sockets' threads,
  // possibly on several at once.
  using IsKnown = std::function<bool(std::string_view name)>;

  // Holds every reply, the largest being the negative answer for a name of 255 bytes.
  static constexpr std::size_t replyCapacity = 512;

  DNSHandler(std::string suffix, IsKnown isKnown);

  // Writes the reply to `datagram` into `reply` and returns its length; nothing when the datagram
  // gets no reply (malformed, a response, not exactly one question).
  std::optional<std::size_t> answer(std::span<const std::uint8_t> datagram,
                                    std::span<std::uint8_t, replyCapacity> reply);

private:
  bool isUnderSuffix(std::string_view name) const;
  std::optional<std::size_t> knownAnswer(const DNSMessage::Query& query,
                                         std::span<std::uint8_t> reply) const;

  std::string suffix_;
  IsKnown isKnown_;
  std::vector<std::uint8_t> suffixName_;     // the suffix in wire form, the SOA record's owner
  std::vector<std::uint8_t> authorityData_;  // the SOA record's data, built once
  DNSMessage::NameBuffer name_;
};

}  // namespace pierwick
