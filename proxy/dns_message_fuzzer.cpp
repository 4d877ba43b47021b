// libFuzzer target of the DNS query parser and the handler: every datagram that reaches the
// responder is outside input. Checks what a reply promises: there is one exactly when the query
// parses, it carries the query's ID, and its question reads back as the same name, so that a
// resolver matches it to its query.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "proxy/dns_handler.h"
#include "proxy/dns_message.h"

namespace {

using namespace pierwick;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Even-length names exist, so that all three kinds of answer are reached.
  static DNSHandler handler("test", [](std::string_view name) { return name.size() % 2 == 0; });
  const std::span<const std::uint8_t> datagram(data, size);
  DNSMessage::NameBuffer queryName;
  const std::optional<DNSMessage::Query> query = DNSMessage::parseQuery(datagram, queryName);
  std::array<std::uint8_t, DNSHandler::replyCapacity> reply;
  const std::optional<std::size_t> replySize = handler.answer(datagram, reply);

  require(query.has_value() == replySize.has_value());
  if (!replySize) {
    return 0;
  }
  require(reply[0] == data[0] && reply[1] == data[1]);
  DNSMessage::NameBuffer replyName;
  const std::optional<DNSMessage::Name> question = DNSMessage::readName(
      std::span<const std::uint8_t>(reply).first(*replySize), DNSMessage::headerSize, replyName);
  require(question && question->text == query->name);
  return 0;
}
