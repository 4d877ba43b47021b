#include "proxy/dns_handler.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace pierwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes whole;
  for (const Bytes& part : parts) {
    whole.insert(whole.end(), part.begin(), part.end());
  }
  return whole;
}

// A name in wire form, each label given as its bytes.
Bytes wire(std::initializer_list<std::string_view> labels) {
  Bytes name;
  for (const std::string_view label : labels) {
    name.push_back(static_cast<std::uint8_t>(label.size()));
    name.insert(name.end(), label.begin(), label.end());
  }
  name.push_back(0);
  return name;
}

Bytes uint16(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

constexpr std::uint16_t typeMX = 15, typeTXT = 16, typeANY = 255;
constexpr std::uint8_t rd = 0x01;

Bytes header(std::uint8_t flags, std::uint16_t questions = 1, std::uint16_t additional = 0) {
  return join({{0xAB, 0xCD, flags, 0x00}, uint16(questions), {0, 0, 0, 0}, uint16(additional)});
}

Bytes query(const Bytes& name, std::uint16_t type, std::uint8_t flags = rd) {
  return join({header(flags), name, uint16(type), {0, 1}});
}

Bytes reply(std::uint8_t flags, std::uint8_t code, const Bytes& name, std::uint16_t type,
            std::uint16_t answers = 0, std::uint16_t authorities = 0, const Bytes& records = {}) {
  return join({{0xAB, 0xCD, flags, code, 0, 1},
               uint16(answers),
               uint16(authorities),
               {0, 0},
               name,
               uint16(type),
               {0, 1},
               records});
}

const Bytes webShop = wire({"web", "shop", "test"});
const Bytes aRecord = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 127, 0, 0, 1};
const Bytes aaaaRecord = join({{0xC0, 0x0C, 0, 28, 0, 1, 0, 0, 0, 0, 0, 16}, Bytes(15, 0), {1}});
const Bytes soaRecord = join({wire({"test"}),
                              {0, 6, 0, 1, 0, 0, 0, 1, 0, 64},
                              wire({"ns", "pierwick", "test"}),
                              wire({"hostmaster", "pierwick", "test"}),
                              {0, 0, 0, 1},           // serial
                              {0, 0, 0x0E, 0x10},     // refresh 3600
                              {0, 0, 0x02, 0x58},     // retry 600
                              {0, 0x01, 0x51, 0x80},  // expire 86400
                              {0, 0, 0, 1}});         // minimum 1

// A question name that follows `count` pointers: the first at offset 12, the rest in a chain
// after the question, the last pointing at web.shop.test.
Bytes pointerChainQuery(int count) {
  constexpr std::size_t chainStart = 18;  // after the first pointer, type and class
  Bytes message = header(rd);
  for (int i = 0; i < count; ++i) {
    const std::size_t target = chainStart + 2 * static_cast<std::size_t>(i);
    message.insert(message.end(), {0xC0, static_cast<std::uint8_t>(target)});
    if (i == 0) {
      message.insert(message.end(), {0, 1, 0, 1});
    }
  }
  message.insert(message.end(), webShop.begin(), webShop.end());
  return message;
}

class DNSHandlerTest : public testing::Test {
protected:
  std::optional<Bytes> answer(const Bytes& datagram) {
    std::array<std::uint8_t, DNSHandler::replyCapacity> buffer{};
    const std::optional<std::size_t> size = handler_.answer(datagram, buffer);
    if (!size) {
      return std::nullopt;
    }
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*size));
  }

  std::set<std::string, std::less<>> known_ = {"web.shop.test", "\xC3\xA4.test"};
  DNSHandler handler_{"test", [this](std::string_view name) { return known_.contains(name); }};
};

TEST_F(DNSHandlerTest, RepliesWithTheseExactBytes) {
  const Bytes shopTest = wire({"shop", "test"});
  const Bytes ednsRecord = {0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 0};
  const Bytes longUnknown = wire({std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'),
                                  std::string(57, 'd'), "test"});
  const struct {
    const char* what;
    Bytes query;
    Bytes reply;
  } cases[] = {
      {"A with RD", query(webShop, 1), reply(0x85, 0, webShop, 1, 1, 0, aRecord)},
      {"A without RD", query(webShop, 1, 0x00), reply(0x84, 0, webShop, 1, 1, 0, aRecord)},
      {"AAAA", query(webShop, 28), reply(0x85, 0, webShop, 28, 1, 0, aaaaRecord)},
      {"MX", query(webShop, typeMX), reply(0x85, 0, webShop, typeMX)},
      {"TXT", query(webShop, typeTXT), reply(0x85, 0, webShop, typeTXT)},
      {"ANY", query(webShop, typeANY, 0x00), reply(0x84, 0, webShop, typeANY)},
      {"the bare suffix", query(wire({"test"}), 1),
       reply(0x85, 3, wire({"test"}), 1, 0, 1, soaRecord)},
      {"an unknown name", query(shopTest, 28), reply(0x85, 3, shopTest, 28, 0, 1, soaRecord)},
      {"a 255-byte unknown name", query(longUnknown, 1),
       reply(0x85, 3, longUnknown, 1, 0, 1, soaRecord)},
      {"capitals", query(wire({"Web", "Shop", "TEST"}), 1),
       reply(0x85, 0, webShop, 1, 1, 0, aRecord)},
      {"non-ASCII capitals", query(wire({"\xC3\x84", "test"}), 1),
       reply(0x85, 0, wire({"\xC3\xA4", "test"}), 1, 1, 0, aRecord)},
      {"a name ending in the suffix's letters", query(wire({"nottest"}), 1),
       reply(0x85, 5, wire({"nottest"}), 1)},
      {"a name outside", query(wire({"test", "example"}), 28),
       reply(0x85, 5, wire({"test", "example"}), 28)},
      {"the root", query(wire({}), 1), reply(0x85, 5, wire({}), 1)},
      {"an EDNS record", join({header(rd, 1, 1), webShop, {0, 1, 0, 1}, ednsRecord}),
       reply(0x85, 0, webShop, 1, 1, 0, aRecord)},
      {"opcode 2", query(webShop, 1, 0x10 | rd), reply(0x85, 0, webShop, 1, 1, 0, aRecord)},
      {"16 pointers", pointerChainQuery(16), reply(0x85, 0, webShop, 1, 1, 0, aRecord)},
  };
  for (const auto& [what, query, expected] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(answer(query), expected);
  }
}

TEST_F(DNSHandlerTest, DropsMalformedDatagrams) {
  const Bytes plain = query(webShop, 1);
  const Bytes typeAndClass = {0, 1, 0, 1};
  const struct {
    const char* what;
    Bytes datagram;
  } cases[] = {
      {"11 bytes", Bytes(plain.begin(), plain.begin() + 11)},
      {"a bare header", header(rd)},
      {"a response", query(webShop, 1, 0x80 | rd)},
      {"no question", join({header(rd, 0), webShop, typeAndClass})},
      {"two questions", join({header(rd, 2), webShop, typeAndClass, webShop, typeAndClass})},
      {"pointers at each other", join({header(rd), {0xC0, 14, 0xC0, 12}, typeAndClass})},
      {"17 pointers", pointerChainQuery(17)},
      {"a pointer past the end", join({header(rd), {0xC0, 0xFF}, typeAndClass})},
      {"a pointer cut off", join({header(rd), {0xC0}})},
      {"label length 0x40", query(join({{0x40}, Bytes(64, 'a'), wire({"test"})}), 1)},
      {"label length 0xBF", query(join({{0xBF}, Bytes(0xBF, 'a'), wire({"test"})}), 1)},
      {"a label past the end", join({header(rd), {10, 'w', 'e', 'b'}})},
      {"no type and class", join({header(rd), webShop, {0, 1}})},
      {"256 name bytes", query(wire({std::string(63, 'a'), std::string(63, 'b'),
                                     std::string(63, 'c'), std::string(58, 'd'), "test"}),
                               1)},
      {"a dot inside a label", query(wire({"web.shop", "test"}), 1)},
      {"invalid UTF-8", query(wire({"\xFF", "test"}), 1)},
      {"a lower case that grows", query(wire({"\xC4\xB0", "test"}), 1)},  // İ
  };
  for (const auto& [what, datagram] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(answer(datagram), std::nullopt);
  }
}

TEST_F(DNSHandlerTest, AsksIsKnownOnlyForNamesUnderTheSuffix) {
  std::vector<std::string> asked;
  DNSHandler handler("test", [&asked](std::string_view name) {
    asked.emplace_back(name);
    return false;
  });
  std::array<std::uint8_t, DNSHandler::replyCapacity> buffer{};
  for (const Bytes& name : {wire({"example", "com"}), wire({"api", "test"}), wire({"nottest"})}) {
    handler.answer(query(name, 1), buffer);
  }
  EXPECT_EQ(asked, std::vector<std::string>{"api.test"});
}

}  // namespace
}  // namespace pierwick
